# Each layer is one static library made of every source in its folder, and each
# tests/<layer>/tst_*.cpp is one Qt Test program registered with CTest.

# The Qt headers that most translation units of a kind include, parsed once per
# tree instead of once per file: parsing them is most of what compiling a Qt
# Test program or a widget class costs. A precompiled header is reused only by
# targets whose compiler definitions and options are the donor's own, so each
# group below has one donor that links what the group's members link.
set(TARVEK_QT_PCH_HEADERS
    <QObject> <QString> <QStringList> <QByteArray> <QVariant> <QPointer> <QTimer>
    <string> <vector> <memory> <functional> <optional>)
set(TARVEK_WIDGETS_PCH_HEADERS
    ${TARVEK_QT_PCH_HEADERS}
    <QWidget> <QApplication> <QPixmap> <QImage> <QPainter> <QAccessibleWidget>)
set(TARVEK_TEST_PCH_HEADERS
    ${TARVEK_QT_PCH_HEADERS}
    <QTest> <QSignalSpy> <filesystem>)

# What the test programs and their support library are compiled with beyond
# the tree's own flags, separated by blanks; the code they test is compiled as
# the tree says.
set(TARVEK_TEST_OPTIONS "" CACHE STRING "Compiler options for the test programs alone")
separate_arguments(TARVEK_TEST_COMPILE_OPTIONS UNIX_COMMAND "${TARVEK_TEST_OPTIONS}")

# Which layer may use which is written in layers.txt alone; a change there
# configures the tree again.
set(TARVEK_LAYER_RULES ${PROJECT_SOURCE_DIR}/layers.txt)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TARVEK_LAYER_RULES})

# tarvek_layer_links(layer variable): the libraries of the layers that the
# layer's line in layers.txt names; its other names (Qt, resources) are no
# layers and are linked where they are needed.
function(tarvek_layer_links layer variable)
    file(STRINGS ${TARVEK_LAYER_RULES} rules REGEX "^[a-z]+:")
    set(layers)
    set(uses)
    foreach(rule ${rules})
        string(REGEX REPLACE ":.*" "" name "${rule}")
        list(APPEND layers ${name})
        if(name STREQUAL layer)
            string(REGEX REPLACE "^[^:]*:" "" uses "${rule}")
            separate_arguments(uses UNIX_COMMAND "${uses}")
        endif()
    endforeach()
    if(NOT layer IN_LIST layers)
        message(FATAL_ERROR "layers.txt has no line for the layer ${layer}")
    endif()
    set(links)
    foreach(used ${uses})
        if(used IN_LIST layers)
            list(APPEND links tarvek_${used})
        endif()
    endforeach()
    set(${variable} ${links} PARENT_SCOPE)
endfunction()

# A layer is compiled as one translation unit made of all its sources: the
# Qt and C++ library headers and the templates they instantiate are then
# parsed and compiled once per layer rather than once per file, about a third
# of the processor time. A file's own helpers must therefore have names no
# other file of its layer uses, and a file that leans on the includes of an
# earlier one compiles only here: the ThreadSanitizer tree of `make test`
# builds without it, so that each file is compiled alone there.
option(TARVEK_UNITY_BUILD "Compile each layer as one translation unit" ON)

# tarvek_layer(name LIBS ... [PCH headers... | PCH_FROM donor]): the layer of
# the current folder, linked to the layers it uses and to LIBS.
function(tarvek_layer name)
    cmake_parse_arguments(ARG "" "PCH_FROM" "LIBS;PCH" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_library(${name} STATIC ${sources} ${headers})
    if(TARVEK_UNITY_BUILD)
        set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    get_filename_component(layer ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    tarvek_layer_links(${layer} layers)
    target_link_libraries(${name} PUBLIC ${layers} ${ARG_LIBS})
    if(ARG_PCH)
        target_precompile_headers(${name} PRIVATE ${ARG_PCH})
    elseif(ARG_PCH_FROM)
        target_precompile_headers(${name} REUSE_FROM ${ARG_PCH_FROM})
    endif()
endfunction()

# Every test program is made in tests/, so that Qt Test's per-target source
# and build folder definitions are the same for all of them and one
# precompiled header serves each group; each still runs in, and is written
# to, the build folder of its layer.
set(TARVEK_TEST_BUILD_DIR ${PROJECT_BINARY_DIR}/tests)

function(tarvek_test_pch donor)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${donor}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Only the precompiled header is made here.\n")
    add_library(${donor} OBJECT ${source})
    target_link_libraries(${donor} PRIVATE ${ARG_LIBS} Qt6::Test)
    target_compile_options(${donor} PRIVATE ${TARVEK_TEST_COMPILE_OPTIONS})
    set_target_properties(${donor} PROPERTIES QT_TESTCASE_BUILDDIR ${TARVEK_TEST_BUILD_DIR})
    target_precompile_headers(${donor} PRIVATE ${TARVEK_TEST_PCH_HEADERS})
endfunction()

# tarvek_tests(folder PCH_FROM donor LIBS ...): one program per tst_*.cpp of tests/<folder>.
function(tarvek_tests folder)
    cmake_parse_arguments(ARG "" "PCH_FROM" "LIBS" ${ARGN})
    set(source_dir ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
    set(binary_dir ${CMAKE_CURRENT_BINARY_DIR}/${folder})
    file(GLOB tests CONFIGURE_DEPENDS ${source_dir}/tst_*.cpp)
    foreach(source ${tests})
        get_filename_component(test ${source} NAME_WE)
        set(target ${folder}_${test})
        add_executable(${target} ${source})
        target_link_libraries(${target} PRIVATE ${ARG_LIBS} Qt6::Test)
        target_compile_options(${target} PRIVATE ${TARVEK_TEST_COMPILE_OPTIONS})
        set_target_properties(${target} PROPERTIES
            QT_TESTCASE_BUILDDIR ${TARVEK_TEST_BUILD_DIR}
            RUNTIME_OUTPUT_DIRECTORY ${binary_dir})
        target_precompile_headers(${target} REUSE_FROM ${ARG_PCH_FROM})
        # A test's classes are all in its one file, which includes the .moc
        # made of it; moc needs none of the include paths AUTOMOC would pass,
        # and AUTOMOC's own scan and empty extra source cost more than moc.
        # Ninja makes an output's folder itself; the Makefile generators do not.
        set(moc_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_moc)
        file(MAKE_DIRECTORY ${moc_dir})
        add_custom_command(OUTPUT ${moc_dir}/${test}.moc
            COMMAND Qt6::moc ${source} -o ${moc_dir}/${test}.moc
            DEPENDS ${source} Qt6::moc
            COMMENT "Running moc on ${folder}/${test}.cpp"
            VERBATIM)
        target_sources(${target} PRIVATE ${moc_dir}/${test}.moc)
        target_include_directories(${target} PRIVATE ${moc_dir})
        get_property(selectors GLOBAL PROPERTY TARVEK_TEST_PARTS_${folder}/${test})
        if(NOT selectors)
            set(names ${folder}/${test})
            add_test(NAME ${folder}/${test} COMMAND ${target} WORKING_DIRECTORY ${binary_dir})
        else()
            set(names "")
            foreach(selector ${selectors})
                list(APPEND names ${folder}/${test}:${selector})
                add_test(NAME ${folder}/${test}:${selector} COMMAND ${target} ${selector}
                    WORKING_DIRECTORY ${binary_dir})
            endforeach()
        endif()
        set_tests_properties(${names} PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TARVEK_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
            TIMEOUT 600)
    endforeach()
endfunction()

# tarvek_test_parts(folder/test selector...): the program runs as one CTest
# test per Qt Test selector ("function" or "function:row"), named
# folder/test:selector, so that CTest runs its long parts side by side. The
# selectors must name every test function of the program; say them before the
# folder's tarvek_tests().
function(tarvek_test_parts test)
    set_property(GLOBAL PROPERTY TARVEK_TEST_PARTS_${test} ${ARGN})
endfunction()

# Tests that time how soon the program answers (pings, deadlines, how long the
# event loop stands still) run one at a time, so that they never wait on each
# other; the label "timed" lets `make test` run them apart from the rest, at a
# higher priority than every test and build beside them.
function(tarvek_timed_tests)
    set_tests_properties(${ARGN} PROPERTIES RUN_SERIAL TRUE)
    set_property(TEST ${ARGN} APPEND PROPERTY LABELS timed)
endfunction()

# The tests of the code that shares data between threads (the copy run's
# thread and the loop it ends, a run abandoned to its thread, the panels' calls
# on a worker thread) also run under ThreadSanitizer: the label "tsan" picks
# them in the build-tsan tree, and the target tarvek_tsan_tests builds their
# programs alone. tarvek_tsan_tests(folder/test...) names programs; a program
# run in parts has each part labelled.
function(tarvek_tsan_tests)
    if(NOT TARGET tarvek_tsan_tests)
        add_custom_target(tarvek_tsan_tests)
    endif()
    foreach(program ${ARGN})
        string(REPLACE "/" "_" target ${program})
        if(NOT TARGET ${target})
            message(FATAL_ERROR "tarvek_tsan_tests(${program}): no test program ${target} is made in tests/")
        endif()
        add_dependencies(tarvek_tsan_tests ${target})
        get_property(selectors GLOBAL PROPERTY TARVEK_TEST_PARTS_${program})
        if(selectors)
            list(TRANSFORM selectors PREPEND ${program}:)
            set_property(TEST ${selectors} APPEND PROPERTY LABELS tsan)
        else()
            set_property(TEST ${program} APPEND PROPERTY LABELS tsan)
        endif()
    endforeach()
endfunction()
