# vantrel_library(folder [deps...]): one static library from the sources of one
# layout folder, named after the folder with "/" turned into "_". A folder
# without sources yet gives an interface library, so that dependents still link.
function(vantrel_library folder)
  string(REPLACE "/" "_" name ${folder})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  if(ARGN)
    target_link_libraries(${name} ${scope} ${ARGN})
  endif()
endfunction()

# vantrel_test(folder [libs...]): one GoogleTest executable from the *_test.cpp
# files of tests/<folder>, registered with ctest.
function(vantrel_test folder)
  string(REPLACE "/" "_" name ${folder})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
  target_compile_options(test_${name} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/support/str_printing.h)
  add_test(NAME ${name} COMMAND test_${name} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests)
endfunction()
