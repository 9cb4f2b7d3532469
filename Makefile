# dme - the two commands: `make test` and `make demo`.
#
#   make test      install missing packages (as root), configure, build, run all tests
#   make sanitize  the same in an AddressSanitizer + UBSan build (build-asan/)
#   make tsan      the tests that run threads, in a ThreadSanitizer build (build-tsan/);
#                  picked by name (TSAN_TESTS): "Thread" or "Concurren" in the name of
#                  a test that starts threads, and the mutex, mutex guard, condition variable and
#                  semaphore suites
#   make fuzz      build the libFuzzer targets with clang (build-fuzz/)
#   make fuzz-smoke  run each fuzz target briefly on its seed corpus
#   make bench     build and run the benchmarks (build-bench/)
#   make demo      show the engine on real data: the default device tree, a server
#                  package in both encodings, a credential (DM sessions join it
#                  when the session layer lands)

JOBS   ?= $(shell nproc)
CMAKE  ?= cmake
FUZZ_SECONDS ?= 20
# Tests that start threads, as a ctest name filter, and the programs holding them.
TSAN_TESTS   ?= Thread|Concurren|^(Mutex|MutexGuard|CondVar|Semaphore)\.
TSAN_TARGETS ?= test_platform test_service test_session test_tree test_cmdproc test_engine

.PHONY: all deps build test sanitize tsan fuzz fuzz-smoke bench demo clean

all: build

deps:
	@scripts/install-deps.sh

# Configuring again is cheap and picks up a half-configured tree.
build: deps
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(CMAKE) --build build -j $(JOBS)

test: build
	cd build && ctest --output-on-failure -j $(JOBS)

sanitize: deps
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DDME_SANITIZE=ON
	$(CMAKE) --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# Only the programs with threaded tests are built, so the step stays short.
tsan: deps
	$(CMAKE) -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDME_TSAN=ON
	$(CMAKE) --build build-tsan -j $(JOBS) --target $(TSAN_TARGETS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure --no-tests=error -j $(JOBS) -R '$(TSAN_TESTS)'

fuzz: deps
	CC=clang CXX=clang++ $(CMAKE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDME_FUZZ=ON -DDME_TESTS=OFF
	$(CMAKE) --build build-fuzz -j $(JOBS)

fuzz-smoke: fuzz
	scripts/fuzz-smoke.sh build-fuzz/fuzz $(FUZZ_SECONDS)

bench: deps
	$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DDME_BENCH=ON -DDME_TESTS=OFF
	$(CMAKE) --build build-bench -j $(JOBS)
	@for b in build-bench/bench/bench_*; do [ -x "$$b" ] && echo "== $$b" && "$$b" || exit 1; done

demo: build
	scripts/demo.sh build

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench
