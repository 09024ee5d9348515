// An artefact download as the backend does it: CodemagicClient::downloadArtefact
// streams a large file from a server on 127.0.0.1 into a partial file and
// renames it, beside `curl -s -o` on the same URL in the same run as the
// yardstick. The server is a child process that sends a prepared file with
// sendfile, so neither its buffers nor the page cache count as ours. Printed:
// the throughput of both (median of the runs), the growth of this process's
// peak resident memory during our downloads, and the longest lateness of a
// 1 ms timer on the event loop while they run (beside the same timer on an
// idle loop).
//
//   build/dev/bench/bench_codemagic_download            # 200 MB, 3 runs each
//   build/dev/bench/bench_codemagic_download 500 5      # 500 MB, 5 runs each
//   BENCH_INLINE=1 build/…/bench_codemagic_download     # the writes on the loop,
//                                                       # for comparison
//
// A plain program, not Google Benchmark: one measurement is a whole download.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "services/codemagic/codemagic_client.h"

namespace {

using namespace anvilo;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using bench::Clock;

// A resident-memory figure of this process from /proc/self/status, in kB.
long statusKilobytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// Lets the peak (VmHWM) start again from the present resident size.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Writes `megabytes` of varied bytes.
void makeArtefact(const fs::path& file, long megabytes) {
  std::ofstream out(file, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (long m = 0; m < megabytes; ++m) {
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 31 + m) & 0xff);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// The server: one connection at a time, each answered with the whole file.
// Runs in a child until it is killed.
[[noreturn]] void serve(int listener, const fs::path& file) {
  const off_t size = static_cast<off_t>(fs::file_size(file));
  for (;;) {
    const int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) continue;
    char request[4096];
    std::string seen;
    while (seen.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(connection, request, sizeof request);
      if (n <= 0) break;
      seen.append(request, static_cast<size_t>(n));
    }
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Content-Length: " +
        std::to_string(size) + "\r\nConnection: close\r\n\r\n";
    if (::write(connection, head.data(), head.size()) == static_cast<ssize_t>(head.size())) {
      const int in = ::open(file.c_str(), O_RDONLY);
      off_t offset = 0;
      while (in >= 0 && offset < size) {
        if (::sendfile(connection, in, &offset, static_cast<size_t>(size - offset)) <= 0) break;
      }
      if (in >= 0) ::close(in);
    }
    ::shutdown(connection, SHUT_WR);
    while (::read(connection, request, sizeof request) > 0) {
    }
    ::close(connection);
  }
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200;
  const int runs = argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 3;
  const fs::path dir =
      fs::temp_directory_path() / ("anvilo-bench-download-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path artefact = dir / "served.bin";
  makeArtefact(artefact, megabytes);
  const double bytes = static_cast<double>(fs::file_size(artefact));

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 8) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listen");
    return 1;
  }
  const pid_t server = ::fork();
  if (server == 0) serve(listener, artefact);
  ::close(listener);
  const std::string url =
      "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/artefacts/app.aab";

  asio::io_context loop;
  asio::thread_pool pool(2);
  const double idle = bench::idleStall(loop, std::chrono::milliseconds(500));

  std::vector<double> ours;
  std::vector<double> theirs;
  double worstStall = 0;
  long peakGrowth = 0;
  bool failed = false;
  for (int run = 0; run < runs; ++run) {
    // curl first, then ours, on the same URL, into the same folder.
    const fs::path curlFile = dir / "curl.bin";
    const std::string command = "curl -s -o '" + curlFile.string() + "' '" + url + "'";
    const Clock::time_point curlStart = Clock::now();
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "curl fehlgeschlagen\n");
      failed = true;
      break;
    }
    theirs.push_back(bytes / seconds(Clock::now() - curlStart));
    fs::remove(curlFile);

    const fs::path target = dir / "ours.bin";
    CodemagicClient client(CodemagicClient::Options{
        .token = "bench-token",
        .baseUrl = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
        .domain = "127.0.0.1",
        .blockingExecutor =
            std::getenv("BENCH_INLINE") ? std::nullopt : std::optional(pool.get_executor()),
    });
    std::optional<std::string> error;
    int64_t progressCalls = 0;
    const long rssBefore = statusKilobytes("VmRSS");
    resetPeak();
    Clock::time_point start;
    Clock::time_point end;
    const double stall = bench::stallBeside(loop, [&]() -> asio::awaitable<void> {
      start = Clock::now();
      CodemagicProgress progress = [&progressCalls](int64_t, std::optional<int64_t>) {
        ++progressCalls;
      };
      auto pending = client.downloadArtefact(url, target, std::move(progress));
      CodemagicClient::Res<fs::path> result = co_await std::move(pending);
      end = Clock::now();
      if (result.isErr()) error = result.error().message;
    });
    if (error || fs::file_size(target) != fs::file_size(artefact)) {
      std::fprintf(stderr, "Download fehlgeschlagen: %s\n", error ? error->c_str() : "Größe");
      failed = true;
      break;
    }
    ours.push_back(bytes / seconds(end - start));
    worstStall = std::max(worstStall, stall);
    peakGrowth = std::max(peakGrowth, statusKilobytes("VmHWM") - rssBefore);
    fs::remove(target);
  }
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  pool.join();
  fs::remove_all(dir);
  if (failed) return 1;

  const double mine = bench::median(ours) / 1e6;
  const double curl = bench::median(theirs) / 1e6;
  std::printf("artefact                          %8ld MB, %d runs each\n", megabytes, runs);
  std::printf("CodemagicClient::downloadArtefact %8.1f MB/s (median)\n", mine);
  std::printf("curl -s -o                        %8.1f MB/s (median)\n", curl);
  std::printf("ratio to curl                     %8.2f (goal >= 0.5)\n", mine / curl);
  std::printf("peak resident growth              %8ld kB (goal: flat)\n", peakGrowth);
  std::printf("1 ms timer, worst lateness        %8.2f ms (goal <= 5; idle loop %.2f ms)\n",
              worstStall, idle);
  return 0;
}
