# The project's commands. Each one installs what it needs first (scripts/setup).
#   make demo   optimised build, then the widget in the widget host against the bridge emulator, in
#               the terminal (without one: a scripted tour writing PNGs under build/demo)
#   make test   build with AddressSanitizer and UndefinedBehaviorSanitizer, run every test
#   make tsan   build with ThreadSanitizer, run every test
#   make bench  optimised build, run every benchmark in bench/
#   make fuzz   clang + libFuzzer build, run every fuzz target for a fixed number of runs
#   make tidy   clang-tidy with .clang-tidy's checks over the product sources
#   make format format every source as .clang-format says (make test checks it)

JOBS ?= $(shell nproc)
FUZZ_RUNS ?= 20000
CMAKE_FLAGS ?=

.PHONY: all setup demo test tsan bench fuzz tidy format clean

all: test

setup:
	@scripts/setup

demo: setup
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build/release -j $(JOBS) --target widget-host bridge-emulator companion
	tools/widget-host/demo build/release build/demo

test: setup
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=address,undefined $(CMAKE_FLAGS)
	cmake --build build/test -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --test-dir build/test --output-on-failure -j $(JOBS)

tsan: setup
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_SANITIZE=thread $(CMAKE_FLAGS)
	cmake --build build/tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
		ctest --test-dir build/tsan --output-on-failure -j $(JOBS)

bench: setup
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build/release -j $(JOBS)
	@set -e; for b in build/release/bench/*_bench; do [ -x "$$b" ] || continue; echo "== $$b"; "$$b"; done

fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DKX_FUZZ=ON -DKX_SANITIZE=address,undefined $(CMAKE_FLAGS)
	cmake --build build/fuzz -j $(JOBS)
	@set -e; for f in build/fuzz/fuzz/*_fuzz; do [ -x "$$f" ] || continue; \
		name=$$(basename $$f _fuzz); echo "== $$name"; out=$$(mktemp -d); \
		"$$f" -runs=$(FUZZ_RUNS) -max_len=65536 $$out fuzz/corpus/$$name; rm -rf $$out; done

tidy: setup
	scripts/tidy

format: setup
	scripts/check-format --fix

clean:
	rm -rf build
