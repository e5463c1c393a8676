// Downloads a 512 MiB file from the loopback server with the URL session and
// with `curl -o`, then hashes it with md5HexOfFile and with `md5sum`, and
// prints the figures with their ratios. Each figure is the median of --runs
// runs (default 5) with their spread (min..max), ours and the peer's taking
// turns; a ratio whose two spreads overlap prints as "~1x". The load average
// is printed before and after.
//
//   build/dev/bench/quillo_download_bench [MiB] [--runs=5]
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "help_flag.h"
#include "installer/installer_zip_download_manager.h"
#include "installer/md5.h"
#include "loopback_http_server.h"
#include "platform/dispatch.h"
#include "platform/url_session.h"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

// Times one call of `body` on the steady clock and returns wall seconds, so any wait on a child
// process, the shell or the loopback server counts too.
double secondsOf(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

// Runs `ours` and `theirs` in turns, `runs` times each; their seconds.
std::pair<bench::Spread, bench::Spread> inTurns(int runs, const std::function<void()>& ours,
                                                const std::function<void()>& theirs) {
  // `a` collects our seconds and `b` the peer's; each pass runs ours and then theirs back to back,
  // so a change in machine load during the loop weighs on both lists alike.
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    a.push_back(secondsOf(ours));
    b.push_back(secondsOf(theirs));
  }
  return {bench::spreadOf(a), bench::spreadOf(b)};
}

// MiB/s from seconds: the fastest run gives the largest rate.
bench::Spread rateOf(double mib, const bench::Spread& seconds) {
  // A rate is the inverse of a time, so the slowest run (seconds.max) fills the second slot and
  // the fastest (seconds.min) the third; 512 MiB with median 1.6 s, min 1.0 s and max 2.0 s gives
  // 320, 256 and 512 MiB/s.
  return {mib / seconds.median, mib / seconds.max, mib / seconds.min};
}

// Writes whole 4 MiB blocks, adding 4 to `written` per block, so the file is `mib` rounded up to a
// multiple of 4 MiB; 5 writes two blocks, 8 MiB.
void writeRandomFile(const fs::path& path, size_t mib) {
  std::ofstream out(path, std::ios::binary);
  // 4 << 20 bytes is 4 MiB, held as 524,288 64-bit words.
  std::vector<uint64_t> block((4 << 20) / sizeof(uint64_t));
  // A fixed nonzero seed makes the shift-xor sequence, and so the file's bytes, the same on every
  // run.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t written = 0; written < mib; written += 4) {
    for (auto& v : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v = x;
    }
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size() * sizeof(uint64_t)));
  }
}

// Moves the downloaded file to `target_` once the download callback reports its location, then
// resolves a promise on completion with whether both the transfer and the move succeeded.
class MoveDelegate : public quillo::URLSessionDownloadDelegate {
 public:
  explicit MoveDelegate(std::string target) : target_(std::move(target)) {}
  using quillo::URLSessionDownloadDelegate::urlSession;
  void urlSession(quillo::URLSession&, quillo::URLSessionDownloadTask&,
                  const std::string& location) override {
    // std::rename only works within one filesystem; the task is given the bench folder, which also
    // holds the target.
    moved_ = std::rename(location.c_str(), target_.c_str()) == 0;
  }
  void urlSession(quillo::URLSession&, quillo::URLSessionTask&,
                  const std::optional<quillo::URLError>& error) override {
    // A transport error and a failed or missing move both resolve the future to false.
    done_.set_value(!error && moved_);
  }
  // A promise hands out its future only once, so this is called once per delegate; sessionDownload
  // does so before the task starts.
  std::future<bool> done() { return done_.get_future(); }

 private:
  std::string target_;
  bool moved_ = false;
  std::promise<bool> done_;
};

// Blocks the calling thread on the delegate's future until the completion callback resolves it.
bool sessionDownload(const std::string& url, const fs::path& folder, const fs::path& target) {
  auto delegate = std::make_shared<MoveDelegate>(target.string());
  auto done = delegate->done();
  auto session = quillo::URLSession::make({}, delegate);
  // The second argument is the folder the session downloads into; the task does nothing until
  // resumed.
  session->downloadTask({.url = url}, folder.string())->resume();
  return done.get();
}

// Runs the installer's whole chain against the loopback server and waits on the main loop for its
// result callback.
bool managerDownload(quillo::testing::LoopbackHttpServer& server, const fs::path& folder,
                     const std::string& md5) {
  // Re-routed on each call with the current hash, ourMd5 from the hash pass, which the manager
  // checks its download against; /big.zip serves the same source file as /big.bin.
  server.route("/info", quillo::testing::CannedResponse{
                            .body = R"({"zip_download_url":")" + server.url("/big.zip") +
                                    R"(","zip_download_md5":")" + md5 + R"("})"});
  auto manager = quillo::InstallerZipDownloadManager::create(
      {.netManager = quillo::InstallerNetManager::create({.endpoint = server.url("/info")}),
       .downloadFolder = (folder / "manager").string()});
  // -1 means pending, and the callback sets 1 or 0; it is atomic because the callback writes it
  // and the runUntil predicate reads it.
  std::atomic<int> result{-1};
  manager->downloadZipPackage(nullptr, [&](quillo::ZipDownloadResult r) {
    result = r.isSuccess() ? 1 : 0;
    // Posts an empty task to the main queue so the loop has work to run and checks its predicate
    // again.
    quillo::Queue::main()->async([] {});
  });
  // Gives up after five minutes; `result` then stays -1 and the function returns false.
  quillo::mainPlainLoop().runUntil([&] { return result >= 0; }, std::chrono::minutes(5));
  // Cleared after every run so the next run's manager starts from an empty folder.
  fs::remove_all(folder / "manager");
  return result == 1;
}

}  // namespace

constexpr const char* kUsage = "usage: quillo_download_bench [MIB] [--runs=5]\n";

int main(int argc, char** argv) {
  size_t mib = 512;
  int runs = bench::kDefaultRuns;
  bool sawSize = false;
  // A returned message aborts with status 2 before any other argument is read.
  if (auto why = quillo::helpNotAlone(argc, argv)) {
    std::fprintf(stderr, "quillo_download_bench: %s\n%s", why->c_str(), kUsage);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    char* end = nullptr;
    bool bad = false;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // rfind at position 0 is a prefix test.
    if (arg.rfind("--runs=", 0) == 0) {
      bad = !bench::parseRuns(arg, runs);
    } else {
      mib = std::strtoul(argv[i], &end, 10);
      // strtoul accepts a leading minus and negates the result, so "-1" would parse to a huge
      // size; the explicit '-' check rejects it, as do a second size, no digits, trailing
      // characters and zero.
      bad = sawSize || end == argv[i] || *end != '\0' || mib == 0 || arg[0] == '-';
      sawSize = true;
    }
    if (bad) {
      std::fprintf(stderr, "quillo_download_bench: bad argument: %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  const std::string loadBefore = bench::loadAverage();
  // mkdtemp rewrites the Xs in place, so `pattern` must be a writable array and afterwards holds
  // the new folder's path.
  char pattern[] = "/tmp/quillo-download-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path folder = pattern;
  const fs::path source = folder / "source.bin";
  const fs::path ours = folder / "ours.bin";
  const fs::path theirs = folder / "curl.bin";
  writeRandomFile(source, mib);

  quillo::testing::LoopbackHttpServer server;
  // One canned file serves both routes: /big.bin for the direct downloads, /big.zip for the
  // manager's chain.
  quillo::testing::CannedResponse file{.bodyFile = source.string()};
  server.route("/big.bin", file);
  server.route("/big.zip", file);
  const std::string url = server.url("/big.bin");
  // -s silences curl's progress output; the command runs through the shell via std::system.
  const std::string curlCommand = "curl -s -o '" + theirs.string() + "' '" + url + "'";

  // Each run folds its success into `ok` as `result && ok`, so a later run still executes after an
  // earlier one failed; `ok && result` would short-circuit and skip it.
  bool ok = true;
  const auto [sessionTime, curlTime] = inTurns(
      runs,
      [&] {
        // Removes the previous run's file first, so every run writes a new file.
        fs::remove(ours);
        ok = sessionDownload(url, folder, ours) && ok;
      },
      [&] {
        fs::remove(theirs);
        ok = std::system(curlCommand.c_str()) == 0 && ok;
      });
  std::string ourMd5;
  const std::string md5sumCommand = "md5sum '" + theirs.string() + "' > /dev/null";
  const auto [md5Time, md5sumTime] = inTurns(
      runs, [&] { ourMd5 = quillo::md5HexOfFile(ours.string()).value_or(""); },
      [&] { ok = std::system(md5sumCommand.c_str()) == 0 && ok; });
  // The manager chain has no peer, so its runs are timed alone rather than in turns.
  std::vector<double> chain;
  for (int i = 0; i < runs; ++i) chain.push_back(secondsOf([&] { ok = managerDownload(server, folder, ourMd5) && ok; }));
  // Compares our download's size with the source's and checks both curl's file and the source
  // against our hash; the manager's downloads are checked only by its own MD5 step.
  const bool same = fs::file_size(ours) == fs::file_size(source) &&
                    quillo::md5HexOfFile(theirs.string()) == ourMd5 &&
                    quillo::md5HexOfFile(source.string()) == ourMd5;

  // Every rate uses the requested MiB, not the size actually written to disk.
  const auto size = static_cast<double>(mib);
  std::printf("file: %zu MiB over 127.0.0.1; median (min..max) of %d runs; load average before %s, after %s\n",
              mib, runs, loadBefore.c_str(), bench::loadAverage().c_str());
  std::printf("download  URLSession   %28s s  %28s MiB/s\n", bench::spreadText(sessionTime, "%.3f").c_str(),
              bench::spreadText(rateOf(size, sessionTime), "%.1f").c_str());
  std::printf("download  curl -o      %28s s  %28s MiB/s\n", bench::spreadText(curlTime, "%.3f").c_str(),
              bench::spreadText(rateOf(size, curlTime), "%.1f").c_str());
  // Throughput ratio: above 1 means our download is faster.
  std::printf("  throughput ratio (ours / curl): %s\n",
              bench::ratioText(rateOf(size, sessionTime), rateOf(size, curlTime)).c_str());
  std::printf("md5       md5HexOfFile %28s s  %28s MiB/s\n", bench::spreadText(md5Time, "%.3f").c_str(),
              bench::spreadText(rateOf(size, md5Time), "%.1f").c_str());
  std::printf("md5       md5sum       %28s s  %28s MiB/s\n", bench::spreadText(md5sumTime, "%.3f").c_str(),
              bench::spreadText(rateOf(size, md5sumTime), "%.1f").c_str());
  // This ratio is of seconds, so here below 1 means our hash is faster.
  std::printf("  time ratio (ours / md5sum):     %s\n", bench::ratioText(md5Time, md5sumTime).c_str());
  std::printf("whole chain (info, HEAD, disk check, download, MD5): %s s\n",
              bench::spreadText(bench::spreadOf(chain), "%.3f").c_str());
  std::printf("results %s\n", ok && same ? "identical" : "DIFFER OR FAILED");
  // Removes the temp folder with the source and both downloads.
  fs::remove_all(folder);
  return ok && same ? 0 : 1;
}
