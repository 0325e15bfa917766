# Each layer is one static library made of every source in its folder, and each
# tests/<layer>/tst_*.cpp is one Qt Test program registered with CTest.

function(tarvek_layer name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_library(${name} STATIC ${sources} ${headers})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

function(tarvek_tests)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    # No precompiled Qt Test header: building one per folder cost more than it
    # saved, and it made every test of a folder wait for the folder's first.
    foreach(source ${tests})
        get_filename_component(test ${source} NAME_WE)
        set(target ${folder}_${test})
        add_executable(${target} ${source})
        target_link_libraries(${target} PRIVATE ${ARG_LIBS} Qt6::Test)
        set_target_properties(${target} PROPERTIES AUTOMOC ON)
        add_test(NAME ${folder}/${test} COMMAND ${target})
        set_tests_properties(${folder}/${test} PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TARVEK_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
            TIMEOUT 600)
    endforeach()
endfunction()

# Tests that time how soon the program answers (pings, deadlines, how long the
# event loop stands still) run alone, so that other tests' load cannot decide
# their outcome; the label "timed" lets `make test` run them as a phase of
# their own, while the next tree compiles at a lower priority.
function(tarvek_timed_tests)
    set_tests_properties(${ARGN} PROPERTIES RUN_SERIAL TRUE)
    set_property(TEST ${ARGN} APPEND PROPERTY LABELS timed)
endfunction()
