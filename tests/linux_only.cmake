# Test sources left out of the Windows build, by file name.
set(DP_LINUX_ONLY_TESTS
  # io_uring, seccomp, /proc/self/fd and fork/exec of the real binary
  aio_cli_test.cpp aio_context_test.cpp aio_engine_test.cpp aio_support.cpp
  aio_threads_mt_test.cpp prog_no_uring.cpp
  # children started with posix_spawn and ended with signals; loop devices
  cli_test.cpp child.cpp loop_device.cpp e2e_mt_test.cpp e2e_safety_test.cpp e2e_support.cpp
  e2e_test.cpp prog_undo_sigint.cpp undo_test.cpp
  # descriptors, block devices, mounts, rlimits and Linux thread ids
  os_file_test.cpp os_process_test.cpp os_support.cpp os_thread_mt_test.cpp
  os_volume_test.cpp io_lines_test.cpp prog_pio.cpp
  # /proc and /sys readers
  pdh_run_mt_test.cpp pdh_test.cpp sysinfo_test.cpp
  # POSIX sockets and a chronyd child
  sntp_mt_test.cpp sntp_test.cpp
  # TZ through setenv, fork, signal masks
  diag_test.cpp io_body_mt_test.cpp wkt_mt_test.cpp
  # runs of the real binary (children, a pty, the README's commands, mpirun),
  # FIFOs and namespaces, and the recorded listings taken on Linux
  e2e_features_test.cpp e2e_json_test.cpp e2e_lat_mt_test.cpp e2e_memory_test.cpp
  e2e_progress_test.cpp e2e_warning_test.cpp e2e_mapped_test.cpp listing_cli_test.cpp listing_engine_test.cpp
  listing_support.cpp
  mpi_test.cpp readme_test.cpp io_files_test.cpp io_lat_test.cpp io_walk_test.cpp)

# dp_drop_linux_only(list_var): removes the Linux-only files from a list of
# sources when building for Windows.
function(dp_drop_linux_only var)
  if(NOT WIN32 OR NOT ${var})
    return()
  endif()
  set(kept "")
  foreach(f ${${var}})
    get_filename_component(name ${f} NAME)
    if(NOT name IN_LIST DP_LINUX_ONLY_TESTS)
      list(APPEND kept ${f})
    endif()
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()
