# make run   installs what is missing, builds the application alone (Release,
#            no tests or benchmarks) with its web interface and starts it
# make test  installs what is missing, builds with ASan/UBSan and runs all tests

JOBS ?= $(shell getconf _NPROCESSORS_ONLN 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 4)
RELEASE_DIR := build/release
APP_DIR := build/app
DEBUG_DIR := build/debug
UNAME := $(shell uname -s)

.PHONY: all deps run test build-app build-release build-debug format clean

all: build-release

deps:
	bash scripts/install-deps.sh

build-release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_DIR) -j $(JOBS)

build-debug: deps
	cmake -S . -B $(DEBUG_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DANVILO_SANITIZE=ON -DANVILO_WERROR=ON
	cmake --build $(DEBUG_DIR) -j $(JOBS)

build-app: deps
	cmake -S . -B $(APP_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DANVILO_BUILD_TESTS=OFF -DANVILO_BUILD_BENCHMARKS=OFF
	cmake --build $(APP_DIR) -j $(JOBS) --target anvilo

run: build-app
ifeq ($(UNAME),Darwin)
	open -W "$(APP_DIR)/Runner/qv Anvilo.app"
else
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  echo "Kein Bildschirm gefunden: die Anwendung läuft offscreen."; \
	  ANVILO_WEB_ROOT="$(CURDIR)/$(APP_DIR)/web" QT_QPA_PLATFORM=offscreen $(APP_DIR)/Runner/anvilo; \
	else \
	  ANVILO_WEB_ROOT="$(CURDIR)/$(APP_DIR)/web" $(APP_DIR)/Runner/anvilo; \
	fi
endif

test: build-debug
	cd $(DEBUG_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

format:
	git ls-files -co --exclude-standard -- '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build
