# A thin front over CMake. `make run` builds the program alone and starts it,
# `make test` builds and runs every test, plain and under the sanitizers.
# `make package` builds the Debian package tarvek_<version>_<arch>.deb here.

BUILD       ?= build
BUILD_ASAN  ?= build-asan
BUILD_TSAN  ?= build-tsan
# A tree of CMake's default generator, Unix Makefiles, as Debian's packaging
# helpers use it: see build-makefiles.
BUILD_MAKEFILES ?= build-makefiles
# The compile commands clang-tidy reads: clang 22's, as clang-tidy 22 is, so
# that it can load the precompiled headers; nothing else is built there.
BUILD_TIDY  ?= build-tidy
WERROR      ?= $(if $(CI),ON,OFF)
CMAKE_FLAGS := -G Ninja -DTARVEK_WERROR=$(WERROR)
# The program is built with g++, as it ships. The sanitizer trees are built
# with clang, whose sanitizers are the reference ones and which compiles these
# sources in under half of g++'s time (the test programs unoptimised, on
# their precompiled headers: 49 against 109 CPU seconds).
CLANG       := -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
# The test programs and their support library carry line tables only in
# every tree, enough for a sanitizer's or a debugger's stack: full debug
# information of Qt's types was a tenth of the plain tree's compile time. In
# the optimised trees they are compiled at -O1, which takes a quarter less
# time than -O2 and still runs g++'s flow analysis behind its warnings of
# values used uninitialised. What they test is compiled as the tree says, as
# it ships.
PLAIN_TEST_OPTIONS := -g1 -O1
ASAN_TEST_OPTIONS  := -g1
TSAN_TEST_OPTIONS  := -g1 -O1
# The program itself carries line tables and function names, enough for a
# crash's stack; the package strips them all the same. Debug information
# does not change the code made. `make run DEBUG_INFO=-g` gives a debugger
# the variables too.
DEBUG_INFO ?= -g1
CONFIGURE_PLAIN := cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	"-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $(DEBUG_INFO) -DNDEBUG" "-DTARVEK_TEST_OPTIONS=$(PLAIN_TEST_OPTIONS)"
# Most tests run side by side; an end-to-end case spends most of its time
# waiting on the window, so more of them than there are cores keep it busy.
CTEST_JOBS  ?= $(shell echo $$(( $$(nproc) * 2 )))
CTEST_FLAGS := --output-on-failure --parallel $(CTEST_JOBS)

# `make test` runs every step as soon as what it needs is there, and tells
# which matters more by priority: the tests labelled "timed", which time how
# soon the window answers, run one at a time at the normal priority, so that
# whatever else runs beside them only takes what they leave; all other tests
# at a lower one; the AddressSanitizer tree's build lower still, and the
# ThreadSanitizer tree and the style check lowest.
TESTS_NICE  := nice -n 5
BACKGROUND  := nice -n 10
LAST        := nice -n 19
TEST_JOBS   ?= 8

.PHONY: all deps build build-plain build-program build-asan build-tsan build-makefiles configure-tidy run test test-all style \
        test-plain test-asan test-tsan timed-plain timed-asan timed-tsan rest-plain rest-asan rest-tsan \
        package bench clean

all: build

deps:
	@scripts/install-deps

# Everything: the program, the tests and the benchmarks.
build: build-plain
	cmake --build $(BUILD) --target tarvek_benches

# The program and the tests, as `make test` runs them.
build-plain: deps
	$(CONFIGURE_PLAIN)
	@$(call took,build of $(BUILD),cmake --build $(BUILD))

# AddressSanitizer's reports name files and lines, which line tables alone give.
build-asan: deps
	cmake -S . -B $(BUILD_ASAN) $(CMAKE_FLAGS) $(CLANG) -DCMAKE_BUILD_TYPE=Debug -DTARVEK_SANITIZE=ON \
		-DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
		"-DTARVEK_TEST_OPTIONS=$(ASAN_TEST_OPTIONS)"
	@$(call took,build of $(BUILD_ASAN),$(BACKGROUND) cmake --build $(BUILD_ASAN))

# The program alone, with the pictures and layout it carries: the window comes
# up without waiting for the tests and benchmarks to build.
build-program: deps
	$(CONFIGURE_PLAIN)
	cmake --build $(BUILD) --target tarvek

run: build-program
	$(BUILD)/app/tarvek

# took(step, command): runs command, then says how long the step took and,
# within `make test`, when it ended, counted from the start.
took = started=$$(date +%s); $(2); status=$$?; now=$$(date +%s); \
	echo "make: $(1) took $$((now - started)) s$${TARVEK_TEST_START:+, ended at $$((now - TARVEK_TEST_START)) s}"; \
	exit $$status

# Each step's output is printed whole when it ends, with how long it took.
test:
	@$(MAKE) --no-print-directory -j$(TEST_JOBS) -Otarget test-all TARVEK_TEST_START=$$(date +%s)

test-all: style timed-plain rest-plain timed-asan rest-asan timed-tsan rest-tsan build-makefiles

# Compiler warnings are g++'s to report, in the plain tree.
configure-tidy: deps
	cmake -S . -B $(BUILD_TIDY) -G Ninja -DTARVEK_UNITY_BUILD=ON -DCMAKE_C_COMPILER=clang-22 -DCMAKE_CXX_COMPILER=clang++-22 \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# The house style, the layer order and clang-tidy's checks.
style: configure-tidy
	@$(call took,style,$(LAST) scripts/check-style $(BUILD_TIDY))

# timed(tree, environment, more ctest arguments), others(the same): a tree's
# timed tests, one at a time, or all its other tests side by side.
timed  = $(2) ctest --test-dir $(1) $(CTEST_FLAGS) --no-tests=ignore -L timed $(3)
others = $(2) ctest --test-dir $(1) $(CTEST_FLAGS) --no-tests=error -LE timed $(3)

ASAN_ENV = env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
TSAN_ENV = env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/support/tsan.supp
# The tests labelled "tsan" where they are made (tests/CMakeLists.txt).
TSAN_ONLY = -L '^tsan$$'

# The timed tests of one tree after another, never two at once.
timed-plain: build-plain
	@$(call took,timed tests of $(BUILD),$(call timed,$(BUILD)))

timed-asan: build-asan timed-plain
	@$(call took,timed tests of $(BUILD_ASAN),$(call timed,$(BUILD_ASAN),$(ASAN_ENV)))

timed-tsan: build-tsan timed-asan
	@$(call took,timed tests of $(BUILD_TSAN),$(call timed,$(BUILD_TSAN),$(TSAN_ENV),$(TSAN_ONLY)))

rest-plain: build-plain
	@$(call took,other tests of $(BUILD),$(call others,$(BUILD),$(TESTS_NICE)))

rest-asan: build-asan
	@$(call took,other tests of $(BUILD_ASAN),$(call others,$(BUILD_ASAN),$(TESTS_NICE) $(ASAN_ENV)))

# The ThreadSanitizer tree's one timed test is the slowest to answer of all
# and its other tests take seconds: they wait for it.
rest-tsan: build-tsan timed-tsan
	@$(call took,other tests of $(BUILD_TSAN),$(call others,$(BUILD_TSAN),$(TESTS_NICE) $(TSAN_ENV),$(TSAN_ONLY)))

# One tree's tests alone: the timed ones first, then the others.
test-plain: build-plain
	$(call timed,$(BUILD)) && $(call others,$(BUILD))

test-asan: build-asan
	$(call timed,$(BUILD_ASAN),$(ASAN_ENV)) && $(call others,$(BUILD_ASAN),$(ASAN_ENV))

test-tsan: build-tsan
	$(call timed,$(BUILD_TSAN),$(TSAN_ENV),$(TSAN_ONLY)) && $(call others,$(BUILD_TSAN),$(TSAN_ENV),$(TSAN_ONLY))

package: build-plain
	rm -f $(BUILD)/package/tarvek_*.deb
	cpack --config $(BUILD)/CPackConfig.cmake -B $(BUILD)/package
	cp $(BUILD)/package/tarvek_*.deb .

# ThreadSanitizer for the tests of the code that shares data between threads:
# only the programs of the tests labelled "tsan" are built, optimised as the
# program ships, with the line tables that the reports' stacks need and no
# more debug information. Its layers are compiled a file at a time, so that a
# file that compiles only after another of its layer shows here.
build-tsan: deps
	cmake -S . -B $(BUILD_TSAN) $(CMAKE_FLAGS) $(CLANG) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEK_UNITY_BUILD=OFF \
		"-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
		-DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
		"-DTARVEK_TEST_OPTIONS=$(TSAN_TEST_OPTIONS)"
	@$(call took,build of $(BUILD_TSAN),$(LAST) cmake --build $(BUILD_TSAN) --target tarvek_tsan_tests)

# The other trees are Ninja's, which makes the folder of every output itself;
# the Makefile generators do not, and a build that leaned on it failed there.
# One test program built in a fresh tree of theirs (a folder left by an
# earlier build would hide the fault), with clang unoptimised as the cheapest,
# stands for the full build: cmake -S . -B DIR && cmake --build DIR.
build-makefiles: deps
	rm -rf $(BUILD_MAKEFILES)
	$(LAST) cmake -S . -B $(BUILD_MAKEFILES) -G "Unix Makefiles" -DTARVEK_WERROR=$(WERROR) $(CLANG) \
		-DCMAKE_BUILD_TYPE=Debug >/dev/null
	@$(call took,build of a test program in $(BUILD_MAKEFILES),$(LAST) cmake --build $(BUILD_MAKEFILES) \
		--target platform_tst_ascii --parallel 2 >$(BUILD_MAKEFILES)/build.log 2>&1 \
		|| { cat $(BUILD_MAKEFILES)/build.log; false; })

bench: build
	$(BUILD)/bench/bench_copy
	$(BUILD)/bench/bench_filelist
	$(BUILD)/bench/bench_window
	$(BUILD)/bench/bench_stick
	python3 bench/bench_startup.py --program $(BUILD)/app/tarvek --reference $(BUILD)/bench/bench_startup_reference

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN) $(BUILD_TIDY) $(BUILD_MAKEFILES)
