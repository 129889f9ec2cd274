# Unity builds (ORVIK_UNITY) for the targets whose files parse the most: the
# daemon's service headers, the generated API, gRPC. Compiled a batch at a
# time, those headers and the templates they instantiate cost once per batch
# instead of once per file.

set(CORVANE_UNITY_TARGETS
  corvane_cli cli_test corvane_daemon daemon_test
  corvane_session_supervisor session_supervisor_test corvane_workspace workspace_test
  corvane_session_host session_host_test corvane_store store_test
  corvane_github github_test corvane_transcript corvane_usage corvane_gitx
  corvane_rpcgen_v1_code orvikclient_generated orvikclient
  # The application's libraries of four files or more: Qt's headers and
  # templates, and the moc output of each.
  corvane_model corvane_sidebar vitrel_core vitrel corvane_settings_window
  corvane_sidebar_views corvane_app corvane_sheets corvane_accounts
  corvane_window_views corvane_app_settings corvane_window_model
  corvane_creation_model corvane_usage_window corvane_connection
  corvane_panes_tabs corvane_pull_request_views corvane_panes_tree
  corvane_connection_views corvane_window)

# Files that cannot share a batch with the others of their target: each
# defines a helper or type in an unnamed namespace under a name another file
# of the target also uses. A batch holds every file's unnamed namespace at
# once; a new clash shows as a redefinition or an ambiguous call, and its file
# belongs here. So does a file whose named type holds a type of its unnamed
# namespace, which GCC rejects (-Wsubobject-linkage) in any file but the one
# compiled.
set(CORVANE_UNITY_SKIP
  app/Vitrel/Core/config_layers.cc
  app/Corvane/Panes/tab_strip_view.cc
  app/Corvane/Settings/forge_keychain.cc
  app/Corvane/Sheets/creation_model.cc
  app/Corvane/Sheets/prompt_attachments.cc
  app/Corvane/Window/inspector_view.cc
  app/Corvane/Window/unread_popover.cc
  app/Corvane/Window/window_toolbar.cc
  app/Corvane/Window/pull_requests_view.cc
  app/Corvane/termination_signals.cc
  app/Corvane/Sidebar/sidebar_model.cc
  core/internal/cli/config.cc
  core/internal/cli/connect.cc
  core/internal/cli/daemon.cc
  core/internal/cli/pr.cc
  core/internal/cli/project.cc
  core/internal/cli/project_config.cc
  core/internal/cli/prompt_input.cc
  core/internal/cli/root_test.cc
  core/internal/cli/ws_new.cc
  core/internal/cli/ws_status_text.cc
  core/internal/daemon/event_service_test.cc
  core/internal/daemon/pr_poller.cc
  core/internal/daemon/pull_requests.cc
  core/internal/daemon/pull_requests_test.cc
  core/internal/github/gh_transport.cc
  core/internal/github/gh_transport_test.cc
  core/internal/github/http_transport.cc
  core/internal/github/http_transport_test.cc
  core/internal/session/host/control_test.cc
  core/internal/session/host/host.cc
  core/internal/session/supervisor/spawn.cc
  core/internal/session/supervisor/supervisor.cc
  core/internal/session/supervisor/watch.cc
  core/internal/transcript/claude_fields.cc
  core/internal/transcript/codex.cc
  core/internal/transcript/read.cc
  core/internal/workspace/create_worktree.cc
  core/internal/workspace/project.cc)

# corvane_unity_targets(): called once every target is defined.
function(corvane_unity_targets)
  if(NOT ORVIK_UNITY)
    return()
  endif()
  foreach(target ${CORVANE_UNITY_TARGETS})
    if(NOT TARGET ${target})
      continue()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # protoc's message files each define the same file-local tables; its
    # service files share a batch.
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    list(FILTER sources INCLUDE REGEX "[^c]\\.pb\\.cc$")
    if(sources)
      set_source_files_properties(${sources} DIRECTORY ${dir} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  foreach(file ${CORVANE_UNITY_SKIP})
    get_filename_component(dir ${PROJECT_SOURCE_DIR}/${file} DIRECTORY)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${file} DIRECTORY ${dir}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
