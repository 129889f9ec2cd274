# Linking the programs' libraries from their static archives (ORVIK_STATIC).
#
# Debian ships archives beside the shared objects of gRPC, protobuf, Abseil,
# RE2, c-ares, zlib, SQLite, ICU and nghttp2 (libvterm and nghttp2 are found
# through pkg-config, which takes the archive once .a comes first). Loading and relocating some sixty shared
# objects costs a command more than its own work, so the programs carry them
# instead. glibc stays shared in orvikd (see corvane_static_pie for the
# others); libstdc++ and libgcc are linked in. gRPC comes in its variant
# without TLS: every connection is a Unix socket.

# Before the find_package calls: find modules take an archive when there is one.
macro(corvane_static_before_find)
  list(PREPEND CMAKE_FIND_LIBRARY_SUFFIXES .a)
  set(Protobuf_USE_STATIC_LIBS ON)
  set(ZLIB_USE_STATIC_LIBS ON)
endmacro()

# The programs also carry libstdc++ and libgcc. Not the tests and benchmarks:
# libbenchmark exists only as a shared object built against the shared
# libstdc++. Their relative relocations (some 25,000 once the libraries are
# carried) are packed (DT_RELR): the loader reads a few KB instead of 600 KB
# at every start.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" CORVANE_HAVE_PACK_RELATIVE_RELOCS)
function(corvane_static_runtime target)
  if(ORVIK_STATIC)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    if(CORVANE_HAVE_PACK_RELATIVE_RELOCS)
      target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
    endif()
  endif()
endfunction()

# A program that may also carry glibc: linked as a static PIE (glibc's
# rcrt1.o), it starts with no loader, no shared libc and libm to map, no
# symbol look-ups and no lazy binding, and keeps its random load address.
# Only the optimised builds: the sanitizers' runtimes are shared objects.
# NSS stays out: it would load, at run time, the shared libraries of the
# glibc the program was linked with, so these programs read the user
# database from /etc/passwd (core/internal/sys/user_db.h), and only when
# $HOME or $SHELL does not say. For the same reason ICU's plugin loader
# (and SQLite's extension loader, should the store be linked), which these
# programs never use, call a dlopen that always fails
# (core/internal/sys/no_dlopen.cc). A dlopen of our own would not do: glibc
# links its dlopen anyway (for iconv's modules) and ld warns at any
# reference to the name, so the references are renamed. Not for a program that
# opens libcurl (orvikd): a shared library loaded into a static program gets
# a libc of its own, and libcurl crashes there on TLS and on failed name
# look-ups.
check_linker_flag(CXX "-static-pie" CORVANE_HAVE_STATIC_PIE)
# Not beside -static-libstdc++, whose -Bdynamic after libstdc++ would make
# libc shared again.
function(corvane_static_pie target)
  if(ORVIK_STATIC AND CORVANE_HAVE_STATIC_PIE AND NOT (ORVIK_SANITIZE OR ORVIK_TSAN OR ORVIK_FUZZ))
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    # Sections nothing refers to go: fewer pages of vtables to relocate and
    # touch at every start.
    target_link_options(${target} PRIVATE -static-pie -Wl,--gc-sections)
    # dlopen and dlerror are no_dlopen.cc's (above).
    target_link_options(${target} PRIVATE -Wl,--wrap=dlopen -Wl,--wrap=dlerror)
    # Linked as an object, its LookUpUser is defined before the archive's
    # NSS one is looked for.
    target_link_libraries(${target} PRIVATE corvane_sys_static)
    if(CORVANE_HAVE_PACK_RELATIVE_RELOCS)
      target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
    endif()
  else()
    corvane_static_runtime(${target})
  endif()
endfunction()

# The archive beside a shared object, or nothing.
function(corvane_archive_of item out_var)
  set(${out_var} "" PARENT_SCOPE)
  if(item MATCHES "^(/.*/lib[^/]+)\\.so(\\.[0-9.]+)?$")
    if(EXISTS "${CMAKE_MATCH_1}.a")
      set(${out_var} "${CMAKE_MATCH_1}.a" PARENT_SCOPE)
    endif()
  elseif(item MATCHES "^-l([^:].*)$")
    find_library(corvane_archive_${CMAKE_MATCH_1} NAMES lib${CMAKE_MATCH_1}.a NO_CACHE)
    if(corvane_archive_${CMAKE_MATCH_1})
      set(${out_var} "${corvane_archive_${CMAKE_MATCH_1}}" PARENT_SCOPE)
    endif()
  endif()
endfunction()

# Points every imported target of this folder at archives where Debian has
# them: the shared object in its location and in the libraries it brings.
function(corvane_static_after_find)
  get_directory_property(targets IMPORTED_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(SHARED|UNKNOWN|STATIC|INTERFACE)_LIBRARY$")
      continue()
    endif()
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      foreach(prop IMPORTED_LOCATION IMPORTED_LOCATION_NONE IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_NOCONFIG)
        get_target_property(location ${target} ${prop})
        if(location)
          corvane_archive_of("${location}" archive)
          if(archive)
            set_target_properties(${target} PROPERTIES ${prop} "${archive}")
          endif()
        endif()
      endforeach()
    endif()
    get_target_property(deps ${target} INTERFACE_LINK_LIBRARIES)
    if(deps)
      set(new_deps)
      foreach(dep ${deps})
        corvane_archive_of("${dep}" archive)
        if(archive)
          list(APPEND new_deps "${archive}")
        else()
          list(APPEND new_deps "${dep}")
        endif()
      endforeach()
      set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${new_deps}")
    endif()
  endforeach()

  # gRPC without TLS under the usual names, so that grpc++_reflection and
  # the project's own libraries need not know.
  foreach(lib grpc grpc++)
    get_target_property(location gRPC::${lib}_unsecure IMPORTED_LOCATION_NONE)
    get_target_property(deps gRPC::${lib}_unsecure INTERFACE_LINK_LIBRARIES)
    set_target_properties(gRPC::${lib} PROPERTIES IMPORTED_LOCATION_NONE "${location}" INTERFACE_LINK_LIBRARIES "${deps}")
  endforeach()

  # ICU's character data lives in an archive of its own.
  set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data)
endfunction()
