# A thin front over CMake. `make run` builds the program alone and starts it,
# `make test` builds and runs every test, plain and under the sanitizers.
# `make package` builds the Debian package tarvek_<version>_<arch>.deb here.

BUILD       ?= build
BUILD_ASAN  ?= build-asan
BUILD_TSAN  ?= build-tsan
WERROR      ?= $(if $(CI),ON,OFF)
CMAKE_FLAGS := -G Ninja -DTARVEK_WERROR=$(WERROR)
# The unit tests run side by side; the end-to-end ones, which time the window's
# answers, run one at a time (RUN_SERIAL).
CTEST_FLAGS := --output-on-failure --no-tests=error --parallel $(shell nproc)

.PHONY: all deps build build-program build-asan build-tsan run test style test-plain test-asan test-tsan package bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD)

build-asan: deps
	cmake -S . -B $(BUILD_ASAN) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DTARVEK_SANITIZE=ON
	cmake --build $(BUILD_ASAN)

# The program alone, with the pictures and layout it carries: the window comes
# up without waiting for the tests and benchmarks to build.
build-program: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) --target tarvek

run: build-program
	$(BUILD)/app/tarvek

test: style test-plain test-asan test-tsan

# The house style and clang-tidy's checks, on the plain build's compile commands.
style: build
	scripts/check-style $(BUILD)

test-plain: build
	ctest --test-dir $(BUILD) $(CTEST_FLAGS)

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir $(BUILD_ASAN) $(CTEST_FLAGS)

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
	cmake --build $(BUILD_TSAN) --target $(TSAN_TARGETS)

test-tsan: build-tsan
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/support/tsan.supp \
		ctest --test-dir $(BUILD_TSAN) $(CTEST_FLAGS) -R '$(TSAN_TESTS)'

bench: build
	$(BUILD)/bench/bench_copy
	$(BUILD)/bench/bench_filelist
	$(BUILD)/bench/bench_window
	$(BUILD)/bench/bench_stick
	python3 bench/bench_startup.py --program $(BUILD)/app/tarvek --reference $(BUILD)/bench/bench_startup_reference

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN)
