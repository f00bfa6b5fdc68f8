# Shared build helpers.

# orvane_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [DEFINES ...]
#                 [DEPENDS target ...] [NO_MAIN])
# A GoogleTest executable whose cases are registered with ctest one by one.
# DEPENDS names targets the tests use at run time (bundles, tools), so they
# are built first.
function(orvane_add_test name)
  cmake_parse_arguments(T "NO_MAIN" "" "SOURCES;LIBS;DEFINES;DEPENDS" ${ARGN})
  if(NOT ORVANE_BUILD_TESTS)
    return()
  endif()
  # While a suite is being written its sources may not all exist yet; outside
  # CI that skips the suite instead of breaking everyone's configuration.
  foreach(src ${T_SOURCES})
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(NOT EXISTS ${src})
      if(DEFINED ENV{CI})
        message(FATAL_ERROR "${name}: missing source ${src}")
      endif()
      message(WARNING "${name}: skipped, missing source ${src}")
      return()
    endif()
  endforeach()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  if(NOT T_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE ${T_DEFINES}
    ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# orvane_add_benchmark(NAME SOURCES ... LIBS ...)
function(orvane_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ORVANE_BUILD_BENCHMARKS)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# orvane_add_shell_sources(<folder>): adds every .cpp of a shell folder.
function(orvane_add_shell_sources)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/(module_entry|factory|shell_build)\\.cpp$")
  if(srcs)
    target_sources(orvane_shell PRIVATE ${srcs})
  endif()
endfunction()

# orvane_add_bundle(Name PROGRAM <program library> [EXPORTS <version script>]
#                   [BUNDLE_NAME <file name>] [DIRECTORY <dir>] [DEFINES ...])
# Builds <dir>/B.vst3/Contents/x86_64-linux/B.so (B = BUNDLE_NAME, else Name;
# dir = DIRECTORY, else the top of the build tree) from the plug-in shell and
# one compiled program, and copies the editor page into Contents/Resources/ui.
# DEFINES are compile definitions of the bundle's own sources (the factory).
# Sets ORVANE_BUNDLE_<Name> in the parent scope to the bundle's directory.
function(orvane_add_bundle name)
  cmake_parse_arguments(B "" "PROGRAM;EXPORTS;BUNDLE_NAME;DIRECTORY" "DEFINES" ${ARGN})
  if(NOT B_EXPORTS)
    set(B_EXPORTS ${PROJECT_SOURCE_DIR}/plugin/exports.map)
  endif()
  if(NOT B_BUNDLE_NAME)
    set(B_BUNDLE_NAME ${name})
  endif()
  if(NOT B_DIRECTORY)
    set(B_DIRECTORY ${PROJECT_BINARY_DIR})
  endif()
  set(bundle_dir ${B_DIRECTORY}/${B_BUNDLE_NAME}.vst3)
  set(arch_dir ${bundle_dir}/Contents/${CMAKE_SYSTEM_PROCESSOR}-linux)
  add_library(${name} MODULE ${PROJECT_SOURCE_DIR}/plugin/module_entry.cpp ${PROJECT_SOURCE_DIR}/plugin/factory.cpp)
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${B_BUNDLE_NAME} SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${arch_dir})
  if(B_DEFINES)
    target_compile_definitions(${name} PRIVATE ${B_DEFINES})
  endif()
  target_link_libraries(${name} PRIVATE orvane_shell orvane_vst3 ${B_PROGRAM})
  target_link_options(${name} PRIVATE
    -Wl,--no-undefined
    -Wl,--version-script=${B_EXPORTS})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${B_EXPORTS})
  # The editor page is copied whenever one of its files changes, not only when
  # the module relinks.
  file(GLOB_RECURSE ui_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/editor/ui/*)
  set(ui_stamp ${PROJECT_BINARY_DIR}/CMakeFiles/${name}_ui.stamp)
  add_custom_command(OUTPUT ${ui_stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${bundle_dir}/Contents/Resources/ui
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle_dir}/Contents/Resources/ui
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/editor/ui ${bundle_dir}/Contents/Resources/ui
    COMMAND ${CMAKE_COMMAND} -DUI_SOURCE=${PROJECT_SOURCE_DIR}/editor/ui -DUI_BUNDLE=${bundle_dir}/Contents/Resources/ui
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/ui_manifest.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${ui_stamp}
    DEPENDS ${ui_files} ${PROJECT_SOURCE_DIR}/cmake/ui_manifest.cmake
    VERBATIM)
  add_custom_target(${name}_ui DEPENDS ${ui_stamp})
  add_dependencies(${name} ${name}_ui)
  # The editor helper process travels beside the plug-in's shared object.
  if(TARGET orvane_editor_helper)
    add_custom_command(OUTPUT ${arch_dir}/orvane-editor
      COMMAND ${CMAKE_COMMAND} -E make_directory ${arch_dir}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:orvane_editor_helper> ${arch_dir}/orvane-editor
      DEPENDS orvane_editor_helper $<TARGET_FILE:orvane_editor_helper>
      VERBATIM)
    add_custom_target(${name}_editor_helper DEPENDS ${arch_dir}/orvane-editor)
    add_dependencies(${name} ${name}_editor_helper)
  endif()
  set(ORVANE_BUNDLE_${name} ${bundle_dir} PARENT_SCOPE)
  set_property(GLOBAL PROPERTY ORVANE_BUNDLE_${name} ${bundle_dir})
endfunction()

# orvane_install_bundle(Name): `cmake --install` copies the bundle where VST3
# hosts on Linux look for it: ~/.vst3 when the prefix is the user's own (the
# home directory or ~/.local), else <prefix>/lib/vst3. The installed module and
# editor helper are stripped of their debug information. The prefix is only
# known when the install runs (--prefix), so the destination is chosen then.
function(orvane_install_bundle name)
  get_property(bundle_dir GLOBAL PROPERTY ORVANE_BUNDLE_${name})
  install(CODE "
    set(orvane_bundle \"${bundle_dir}\")
    set(orvane_so \"Contents/${CMAKE_SYSTEM_PROCESSOR}-linux/${name}.so\")
    set(orvane_strip \"${CMAKE_STRIP}\")
  ")
  install(CODE [[
    get_filename_component(orvane_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
    set(orvane_home "$ENV{HOME}")
    if(orvane_home AND (orvane_prefix STREQUAL orvane_home OR orvane_prefix STREQUAL "${orvane_home}/.local"))
      set(orvane_dest "${orvane_home}/.vst3")
    else()
      set(orvane_dest "${orvane_prefix}/lib/vst3")
    endif()
    get_filename_component(orvane_name "${orvane_bundle}" NAME)
    file(INSTALL DESTINATION "$ENV{DESTDIR}${orvane_dest}" TYPE DIRECTORY FILES "${orvane_bundle}"
         USE_SOURCE_PERMISSIONS)
    if(NOT orvane_strip)
      message(FATAL_ERROR "no strip tool was found; cannot install a stripped ${orvane_name}")
    endif()
    # The module and the editor helper that travels beside it.
    get_filename_component(orvane_arch_dir "${orvane_so}" DIRECTORY)
    foreach(orvane_binary "${orvane_so}" "${orvane_arch_dir}/orvane-editor")
      set(orvane_installed "$ENV{DESTDIR}${orvane_dest}/${orvane_name}/${orvane_binary}")
      if(NOT EXISTS "${orvane_installed}")
        continue()
      endif()
      execute_process(COMMAND "${orvane_strip}" --strip-debug --strip-unneeded "${orvane_installed}"
                      RESULT_VARIABLE orvane_strip_result)
      if(NOT orvane_strip_result EQUAL 0)
        message(FATAL_ERROR "could not strip ${orvane_installed}")
      endif()
      message(STATUS "Stripped: ${orvane_installed}")
    endforeach()
  ]])
endfunction()
