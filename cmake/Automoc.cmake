# Qt's project set-up turns AUTOMOC on for every target, and each such target
# runs moc's scan and compiles a mocs_compilation.cpp through its
# precompiled header, even when nothing in it needs moc: most test programs
# and many libraries. corvane_automoc_where_needed(<dir>...) turns AUTOMOC
# off for the targets under those folders whose sources, and the headers
# beside them, declare no Qt meta-object and include no moc output. A target
# that does need moc and is missed fails to link (no vtable), never silently.

# _corvane_needs_moc(<target> <var>): FALSE, SOURCES (only sources declare
# meta-objects, and include their moc output) or HEADERS.
function(_corvane_needs_moc target var)
  set(needs)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(files)
  foreach(source ${sources})
    if(source MATCHES "^\\$<")
      set(${var} TRUE PARENT_SCOPE)  # generated lists: leave moc to decide
      return()
    endif()
    # What the build generates (protoc's and rcc's code) declares no
    # meta-object. Judged by the property, not by whether the file exists
    # yet, so that configuring again after a build decides the same.
    get_source_file_property(generated ${source} TARGET_DIRECTORY ${target} GENERATED)
    if(generated)
      continue()
    endif()
    if(NOT IS_ABSOLUTE ${source})
      set(source ${source_dir}/${source})
    endif()
    list(APPEND files ${source})
    get_filename_component(stem_dir ${source} DIRECTORY)
    get_filename_component(stem ${source} NAME_WLE)
    foreach(header ${stem_dir}/${stem}.h ${stem_dir}/${stem}_p.h)
      if(EXISTS ${header})
        list(APPEND files ${header})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES files)
  foreach(file ${files})
    if(NOT EXISTS ${file})
      set(${var} TRUE PARENT_SCOPE)  # made at build time
      return()
    endif()
    file(STRINGS ${file} hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_PLUGIN_METADATA|\\.moc\"|moc_[A-Za-z0-9_]*\\.cpp")
    if(hits)
      if(file MATCHES "\\.h$")
        set(${var} HEADERS PARENT_SCOPE)
        return()
      endif()
      set(needs SOURCES)
    endif()
  endforeach()
  if(needs)
    set(${var} ${needs} PARENT_SCOPE)
  else()
    set(${var} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(corvane_automoc_where_needed)
  corvane_compiled_targets(targets ${ARGN})
  foreach(target ${targets})
    get_target_property(automoc ${target} AUTOMOC)
    if(NOT automoc)
      continue()
    endif()
    _corvane_needs_moc(${target} needs)
    if(NOT needs)
      set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    elseif(needs STREQUAL "SOURCES")
      # Every moc output is included by its source: mocs_compilation.cpp is
      # empty and need not load the precompiled header.
      get_target_property(binary_dir ${target} BINARY_DIR)
      set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
                                  TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
