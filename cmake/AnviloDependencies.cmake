# Every dependency is looked up here, at configure time, so that a missing
# package fails at once with a clear message (scripts/install-deps.sh installs them).

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

find_package(Boost 1.81.0 EXACT CONFIG REQUIRED COMPONENTS url)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(simdjson CONFIG REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(LibArchive REQUIRED)
find_package(fmt REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network Widgets WebSockets)
find_package(QCoro6 REQUIRED COMPONENTS Core Network WebSockets)

if(ANVILO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ANVILO_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
