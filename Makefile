# A thin front over CMake. `make run` builds the program alone and starts it,
# `make test` builds and runs every test, plain and under the sanitizers.
# `make package` builds the Debian package tarvek_<version>_<arch>.deb here.

BUILD       ?= build
BUILD_ASAN  ?= build-asan
BUILD_TSAN  ?= build-tsan
WERROR      ?= $(if $(CI),ON,OFF)
CMAKE_FLAGS := -G Ninja -DTARVEK_WERROR=$(WERROR)
# Most tests run side by side; an end-to-end case spends most of its time
# waiting on the window, so more of them than there are cores keep it busy.
CTEST_JOBS  ?= $(shell echo $$(( $$(nproc) * 2 )))
CTEST_FLAGS := --output-on-failure --parallel $(CTEST_JOBS)
# The tests labelled "timed" time the window's answers: each runs alone, and
# before the tree's other tests. The sanitizer trees and the style check run at
# a lower priority, so that beside the tests they take only the time the tests
# leave idle; the ThreadSanitizer tree, whose tests come last, lowest.
BACKGROUND  := nice -n 10
LAST        := nice -n 19
TEST_JOBS   ?= 4

.PHONY: all deps build build-program build-asan build-tsan run test test-all test-all-plain test-all-asan test-all-tsan style test-plain test-asan test-tsan package bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD)

build-asan: deps
	cmake -S . -B $(BUILD_ASAN) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DTARVEK_SANITIZE=ON
	$(BACKGROUND) cmake --build $(BUILD_ASAN)

# The program alone, with the pictures and layout it carries: the window comes
# up without waiting for the tests and benchmarks to build.
build-program: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) --target tarvek

run: build-program
	$(BUILD)/app/tarvek

# `make test` runs every build and test phase as a target of its own, side by
# side: the sanitizer trees compile while the plain tree's tests run. The
# trees' tests follow one another (plain, AddressSanitizer, then the few of
# ThreadSanitizer), so that no other test runs beside a timed one. Each
# target's output is printed whole when it ends.
test:
	@$(MAKE) --no-print-directory -j$(TEST_JOBS) -Otarget test-all

test-all: style test-all-plain test-all-asan test-all-tsan

# The house style and clang-tidy's checks, on the plain build's compile commands.
style: build
	$(BACKGROUND) scripts/check-style $(BUILD)

# ctest_phases(tree, environment, more ctest arguments): the timed tests one
# at a time, then all the others side by side.
ctest_phases = $(2) ctest --test-dir $(1) $(CTEST_FLAGS) --no-tests=ignore -L timed $(3) && \
	$(2) ctest --test-dir $(1) $(CTEST_FLAGS) --no-tests=error -LE timed $(3)

PLAIN_TESTS = $(call ctest_phases,$(BUILD))
ASAN_TESTS  = $(call ctest_phases,$(BUILD_ASAN),ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
TSAN_RUN    = $(call ctest_phases,$(BUILD_TSAN),TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/support/tsan.supp,-R '$(TSAN_TESTS)')

test-plain: build
	$(PLAIN_TESTS)

test-asan: build-asan
	$(ASAN_TESTS)

test-tsan: build-tsan
	$(TSAN_RUN)

test-all-plain: build
	$(PLAIN_TESTS)

test-all-asan: build-asan test-all-plain
	$(ASAN_TESTS)

test-all-tsan: build-tsan test-all-asan
	$(TSAN_RUN)

package: build
	rm -f $(BUILD)/package/tarvek_*.deb
	cpack --config $(BUILD)/CPackConfig.cmake -B $(BUILD)/package
	cp $(BUILD)/package/tarvek_*.deb .

# ThreadSanitizer for the tests of the code that shares data between threads
# (the copy run's thread and the loop it ends, the panels' calls on a worker
# thread); only their targets are built.
TSAN_TARGETS := copy_tst_numberedcopyrun copy_tst_runnumberedcopy framework_tst_heldinputloop \
                panels_tst_stalleddisk panels_tst_filelistbox
TSAN_TESTS   := ^(copy/tst_numberedcopyrun|copy/tst_runnumberedcopy|framework/tst_heldinputloop|panels/tst_stalleddisk|panels/tst_filelistbox)$$

build-tsan: deps
	cmake -S . -B $(BUILD_TSAN) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
	$(LAST) cmake --build $(BUILD_TSAN) --target $(TSAN_TARGETS)

bench: build
	$(BUILD)/bench/bench_copy
	$(BUILD)/bench/bench_filelist
	$(BUILD)/bench/bench_window
	$(BUILD)/bench/bench_stick
	python3 bench/bench_startup.py --program $(BUILD)/app/tarvek --reference $(BUILD)/bench/bench_startup_reference

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN)
