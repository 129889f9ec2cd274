# Precompiled headers (ORVIK_PCH): a few shared ones, each built once and
# reused by every target of its kind, so that the standard library, fmt,
# GoogleTest, gRPC and the generated API are parsed a few times per build
# rather than once per file.
#
# clang accepts a precompiled header only in a file compiled with the same
# language options, so there is one per kind of compile: the packages and the
# harnesses carry libFuzzer's coverage, the tests do not. Each comes plain or
# with gRPC and the generated API, the latter for targets that link them.
# The app is left out (Qt compiles with -fPIC).

set(CORVANE_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/pch)

# Direct dependencies that bring the generated API, and with it the rpc kind.
set(CORVANE_PCH_RPC_DEPS
  gRPC::grpc++ corvane_rpcgen_v1 corvane_rpcgen_v1_messages corvane_rpcgen_session
  corvane_rpc corvane_rpc_dial corvane_rpc_reflection corvane_daemon corvane_cli
  corvane_cli_daemon corvane_session_host corvane_session_supervisor)

# Direct dependencies that bring Qt, whose -fPIC no shared header matches.
set(CORVANE_PCH_QT_DEPS Qt6::Core orvikclient corvane_model)

# corvane_use_pch(<target> <lib|test> <deps...>): <target> reuses the shared
# header of its kind.
function(corvane_use_pch target kind)
  if(NOT ORVIK_PCH)
    return()
  endif()
  set(tier "")
  foreach(dep ${ARGN})
    if(dep IN_LIST CORVANE_PCH_QT_DEPS)
      return()
    endif()
    if(dep IN_LIST CORVANE_PCH_RPC_DEPS)
      set(tier "_rpc")
    endif()
  endforeach()
  target_precompile_headers(${target} REUSE_FROM corvane_pch_${kind}${tier})
endfunction()

# corvane_pch_targets(): the targets that build the shared headers, defined
# before the packages that reuse them.
function(corvane_pch_targets)
  if(NOT ORVIK_PCH)
    return()
  endif()
  set(kinds lib)
  if(ORVIK_TESTS)
    list(APPEND kinds test)
  endif()
  foreach(kind ${kinds})
    foreach(tier "" _rpc)
      set(target corvane_pch_${kind}${tier})
      add_library(${target} OBJECT ${CORVANE_PCH_DIR}/empty.cc)
      # The same options, definitions and libraries as the targets that
      # reuse it.
      target_compile_options(${target} PRIVATE ${CORVANE_WARNINGS})
      if(CCACHE_PROGRAM AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        # Else ccache cannot cache the files that use it.
        target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
      endif()
      target_link_libraries(${target} PRIVATE fmt::fmt)
      set(headers ${CORVANE_PCH_DIR}/common.h)
      if(kind STREQUAL "lib")
        target_compile_options(${target} PRIVATE ${CORVANE_COVERAGE})
      else()
        target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock)
        list(APPEND headers ${CORVANE_PCH_DIR}/test.h)
      endif()
      if(tier STREQUAL "_rpc")
        target_link_libraries(${target} PRIVATE corvane_rpcgen_v1 gRPC::grpc++)
        list(APPEND headers ${CORVANE_PCH_DIR}/rpc.h)
      endif()
      target_precompile_headers(${target} PRIVATE ${headers})
    endforeach()
  endforeach()
endfunction()
