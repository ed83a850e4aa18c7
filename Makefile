# Quick start: `make demo` and `make test`. Each first runs scripts/setup.sh, which installs the
# Debian packages it needs (as root) or names the one command that does.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

.PHONY: all build test demo bench clean

all: build

$(BUILD)/build.ninja:
	bash scripts/setup.sh demo
	$(CONFIGURE)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Configures again with the tests asked for: a tree first configured by `make demo` on a machine
# without GoogleTest gains them once setup has installed it.
test:
	bash scripts/setup.sh test
	$(CONFIGURE) -DNIMBREL_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Only the programs and the generators the demo runs: no test is compiled, even where
# GoogleTest is installed.
demo: $(BUILD)/build.ninja
	bash scripts/setup.sh demo
	cmake --build $(BUILD) -j $(JOBS) --target nimbrel_programs
	bash scripts/demo.sh $(BUILD)

# The programs, the generators and the benchmark drivers; bench/run.sh runs every script and
# ends with the summary of their ratios.
bench:
	bash scripts/setup.sh bench
	$(CONFIGURE) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target nimbrel_bench
	bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
