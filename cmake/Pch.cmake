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

# The app's kinds. Qt asks -fPIC of every file that includes it, so the app's
# targets share headers of their own: gRPC, the client's generated API and Qt
# (cmake/pch/app.h). There is one per Qt module a target reaches, Core, Gui
# or Widgets, because each module's header redefines qApp as its own
# application class. corvane_app_pch(<dir>...) gives each target under those
# folders its kind once they are all defined, so that a new target needs
# nothing of its own. Files that carry libFuzzer's coverage keep to their own
# options and go without.
set(CORVANE_APP_PCH_KINDS core gui widgets)
set(CORVANE_APP_PCH_GUI Qt6::Gui Qt6::Svg Qt6::OpenGL)
set(CORVANE_APP_PCH_WIDGETS Qt6::Widgets Qt6::Charts Qt6::OpenGLWidgets Qt6::SvgWidgets)

# Files that cannot take Qt's keywords before their own headers, because a
# header they include uses signals as a name: GLib's, the signal pipe's. A
# new clash shows as a parse error under qtmetamacros.h's note ("expanded
# from macro 'signals'"), and its file belongs here.
set(CORVANE_APP_PCH_SKIP
  app/Corvane/Settings/forge_keychain.cc
  app/Corvane/termination_signals.cc)

# _corvane_qt_level(<target> <var>): the highest Qt module <target> compiles
# with, 0 for none, 1 Core, 2 Gui, 3 Widgets: what it links directly and
# what its dependencies pass on.
function(_corvane_qt_level target var)
  get_property(known GLOBAL PROPERTY _corvane_qt_${target} SET)
  if(known)
    get_property(level GLOBAL PROPERTY _corvane_qt_${target})
    set(${var} ${level} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY _corvane_qt_${target} 0)
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  set(deps)
  if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(deps ${target} LINK_LIBRARIES)
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  if(interface)
    # Private dependencies of a static library pass on their archives only.
    list(FILTER interface EXCLUDE REGEX "^\\$<LINK_ONLY:")
    list(APPEND deps ${interface})
  endif()
  set(level 0)
  foreach(dep ${deps})
    set(dep_level 0)
    if(dep IN_LIST CORVANE_APP_PCH_WIDGETS)
      set(dep_level 3)
    elseif(dep IN_LIST CORVANE_APP_PCH_GUI)
      set(dep_level 2)
    elseif(dep MATCHES "^Qt6::")
      set(dep_level 1)
    elseif(NOT dep MATCHES "[$<>]" AND TARGET ${dep})
      _corvane_qt_level(${dep} dep_level)
    endif()
    if(dep_level GREATER level)
      set(level ${dep_level})
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY _corvane_qt_${target} ${level})
  set(${var} ${level} PARENT_SCOPE)
endfunction()

# corvane_compiled_targets(<var> <dir>...): the libraries and executables
# defined under the folders, their subfolders included.
function(corvane_compiled_targets var)
  set(out)
  foreach(dir ${ARGN})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
        list(APPEND out ${target})
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    if(subdirs)
      corvane_compiled_targets(below ${subdirs})
      list(APPEND out ${below})
    endif()
  endforeach()
  set(${var} ${out} PARENT_SCOPE)
endfunction()

function(_corvane_app_pch_targets)
  corvane_compiled_targets(targets ${ARGN})
  foreach(target ${targets})
    if(target MATCHES "^corvane_pch_app_")
      continue()
    endif()
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reuse ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(own OR reuse OR "-fsanitize=fuzzer-no-link" IN_LIST options)
      continue()
    endif()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # Qt's test library defines the target's own folders as macros, which
      # no shared header made by GCC can match.
      get_target_property(links ${target} LINK_LIBRARIES)
      if(links AND "Qt6::Test" IN_LIST links)
        continue()
      endif()
    endif()
    _corvane_qt_level(${target} level)
    if(level GREATER 0)
      math(EXPR index "${level} - 1")
      list(GET CORVANE_APP_PCH_KINDS ${index} kind)
      target_precompile_headers(${target} REUSE_FROM corvane_pch_app_${kind})
      # GCC takes the header only where the macros it was made with are
      # defined alike.
      target_compile_definitions(${target} PRIVATE CORVANE_PCH_QT_${kind})
    endif()
  endforeach()
endfunction()

# corvane_app_pch_targets(): the targets that build the app's headers,
# defined in app/, where Qt is found.
function(corvane_app_pch_targets)
  if(NOT ORVIK_PCH)
    return()
  endif()
  set(modules Core)
  foreach(kind ${CORVANE_APP_PCH_KINDS})
    set(target corvane_pch_app_${kind})
    add_library(${target} OBJECT ${CORVANE_PCH_DIR}/empty.cc)
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    target_compile_options(${target} PRIVATE ${CORVANE_WARNINGS})
    if(CCACHE_PROGRAM AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
    endif()
    # Qt by its headers and -fPIC alone: the QT_*_LIB definitions would pass
    # from the header into every file and make QTEST_MAIN and the test
    # library's overloads expect modules a target does not link.
    target_compile_options(${target} PRIVATE -fPIC)
    if(kind STREQUAL "gui")
      list(APPEND modules Gui)
    elseif(kind STREQUAL "widgets")
      list(APPEND modules Widgets)
    endif()
    foreach(module ${modules} Test)
      target_include_directories(${target} SYSTEM PRIVATE
                                 $<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    target_compile_definitions(${target} PRIVATE CORVANE_PCH_QT_${kind})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # GCC takes a header only where the macros it was made with are
      # defined alike: those of the kind's own Qt modules, which every
      # target of the kind has.
      foreach(module ${modules})
        target_link_libraries(${target} PRIVATE Qt6::${module})
      endforeach()
    endif()
    target_link_libraries(${target} PRIVATE fmt::fmt orvikclient_generated)
    target_precompile_headers(${target} PRIVATE ${CORVANE_PCH_DIR}/common.h ${CORVANE_PCH_DIR}/app.h)
  endforeach()
endfunction()

# corvane_app_pch(<dir>...): called once every target is defined.
function(corvane_app_pch)
  if(NOT ORVIK_PCH OR NOT TARGET corvane_pch_app_core)
    return()
  endif()
  _corvane_app_pch_targets(${ARGN})
  foreach(file ${CORVANE_APP_PCH_SKIP})
    get_filename_component(dir ${PROJECT_SOURCE_DIR}/${file} DIRECTORY)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${file} DIRECTORY ${dir}
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endforeach()
endfunction()
