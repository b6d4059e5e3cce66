# kt_folder_library(<target> <folder> [EXCLUDE file...])
# A static library of every .cpp/.h below <folder> (relative to the source root).
function(kt_folder_library target folder)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${folder}/*.cpp
    ${CMAKE_SOURCE_DIR}/${folder}/*.c
    ${CMAKE_SOURCE_DIR}/${folder}/*.h
    ${CMAKE_SOURCE_DIR}/${folder}/*.ui)
  foreach(_ex ${ARG_EXCLUDE})
    list(FILTER _sources EXCLUDE REGEX "/${folder}/${_ex}$")
  endforeach()
  list(FILTER _sources INCLUDE REGEX "\\.(cpp|c|h|ui)$")
  set(_placeholder ${CMAKE_BINARY_DIR}/placeholders/${target}_placeholder.cpp)
  if(NOT EXISTS ${_placeholder})
    file(WRITE ${_placeholder} "// keeps an empty folder library linkable\nnamespace { [[maybe_unused]] int ${target}_placeholder = 0; }\n")
  endif()
  add_library(${target} STATIC ${_sources} ${_placeholder})
  # Ninja's automoc only reruns for headers it has seen before, so a class
  # added to the folder would get no moc output. When the folder's file list
  # changes (the glob check re-runs configure), drop the automoc stamp.
  set(_list ${CMAKE_BINARY_DIR}/placeholders/${target}_sources.txt)
  string(REPLACE ";" "\n" _content "${_sources}")
  set(_old "")
  if(EXISTS ${_list})
    file(READ ${_list} _old)
  endif()
  if(NOT _old STREQUAL "${_content}\n")
    file(WRITE ${_list} "${_content}\n")
    file(REMOVE ${CMAKE_BINARY_DIR}/${target}_autogen/timestamp)
  endif()
endfunction()

# kt_add_test(<source>) : one test executable per tst_*.cpp, run offscreen.
function(kt_add_test source)
  get_filename_component(_name ${source} NAME_WE)
  get_filename_component(_dir ${source} DIRECTORY)
  get_filename_component(_area ${_dir} NAME)
  set(_target ${_area}_${_name})
  add_executable(${_target} ${source})
  target_link_libraries(${_target} PRIVATE kt_testsupport kt_all GTest::gtest GTest::gmock Qt5::Test)
  if(TARGET kt_resources)
    target_link_libraries(${_target} PRIVATE kt_resources)
  endif()
  add_test(NAME ${_target} COMMAND ${_target})
  set_tests_properties(${_target} PROPERTIES
    TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;DEVICE_SEARCH_HOSTS=127.0.0.1;KT_SOURCE_DIR=${CMAKE_SOURCE_DIR};KT_BINARY_DIR=${CMAKE_BINARY_DIR};LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp")
endfunction()
