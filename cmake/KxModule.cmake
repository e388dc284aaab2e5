# kx_module(<name> [DEPS <libs>...] [TEST_DEPS <libs>...]
#           [SOURCES <files>...] [COMPILE_OPTIONS <flags>...] [NO_TESTS])
#
# Makes the folder it is called from one static library <name> of every *.cpp beside it, and one
# test program per *_test.cpp, each a CTest test of the file's name. Tests get KX_SOURCE_DIR (the
# source root) and KX_TEST_BINARY_DIR so they can find fixtures and start helper processes.
# A folder holding two libraries names each one's SOURCES, gives the other NO_TESTS, and may
# give a library COMPILE_OPTIONS of its own (not passed on to its users).
function(kx_module name)
    cmake_parse_arguments(M "NO_TESTS" "" "DEPS;TEST_DEPS;SOURCES;COMPILE_OPTIONS" ${ARGN})
    if(M_SOURCES)
        list(TRANSFORM M_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE srcs)
    else()
        file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
        list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
    endif()
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    if(M_NO_TESTS)
        set(tests "")
    endif()
    if(srcs)
        add_library(${name} STATIC ${srcs})
        target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} PUBLIC ${M_DEPS})
        target_compile_options(${name} PRIVATE ${M_COMPILE_OPTIONS})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${M_DEPS})
    endif()
    set_property(GLOBAL APPEND PROPERTY KX_LIBRARIES ${name})
    if(KX_FUZZ OR NOT KX_TESTS)
        return()  # the libFuzzer and benchmark builds make only what they run
    endif()
    foreach(test IN LISTS tests)
        get_filename_component(test_name ${test} NAME_WE)
        add_executable(${test_name} ${test})
        target_link_libraries(${test_name} PRIVATE ${name} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
        target_compile_definitions(${test_name} PRIVATE
            KX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KX_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
        add_test(NAME ${test_name} COMMAND ${test_name})
        set_tests_properties(${test_name} PROPERTIES TIMEOUT 300)
    endforeach()
endfunction()
