/*
 * These tests drive URLSession against a LoopbackHttpServer that each test fills with canned
 * responses per path, and read back what the server received. Data tasks go through fetch, which
 * resumes the task and blocks on an Inbox until the completion handler has run once on another
 * thread. The tests cover GET, HEAD, POST headers, redirects, how transport failures map to
 * URLErrorCode, idle timeouts, cancellation and body size limits. They also check URLError texts,
 * URLComponents parsing, and the joining of transfer threads on invalidation and on process exit.
 * Download tasks report through a RecordingDelegate, which checks the order progress, then finish,
 * then complete, checks that the file is removed, and checks that no descriptor is inheritable
 * during progress.
 */
#include "platform/url_session.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "loopback_http_server.h"

namespace {

using namespace std::chrono_literals;
using quillo::HTTPURLResponse;
using quillo::URLError;
using quillo::URLErrorCode;
using quillo::URLRequest;
using quillo::URLSession;
using quillo::testing::CannedResponse;
using quillo::testing::LoopbackHttpServer;

// Bounds every wait for a completion or a server request, so a hung task fails the test instead of
// blocking it forever.
constexpr auto kWait = 20s;

// One completion of a data task. queueLabel is the label of the queue the handler ran on, or empty
// when there is none.
struct DataResult {
  std::optional<std::string> body;
  std::optional<HTTPURLResponse> response;
  std::optional<URLError> error;
  std::string queueLabel;
};

// Collects results that arrive on other threads.
template <typename T>
class Inbox {
 public:
  // Notifies under the lock, so a waiter can never miss an item put between its size check and its
  // sleep.
  void put(T value) {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(value));
    cv_.notify_all();
  }
  // Returns false if fewer than count items have arrived within kWait. The predicate also covers
  // items put before the wait began and spurious wakeups.
  bool waitFor(size_t count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return items_.size() >= count; });
  }
  // Returns a copy, so callers read it without holding the lock while other threads keep putting.
  std::vector<T> items() {
    std::lock_guard lock(mu_);
    return items_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

class UrlSessionTest : public ::testing::Test {
 protected:
  // Resumes the task and waits for exactly one handler call. If nothing arrives within kWait, an
  // empty DataResult comes back so the calling test's own checks fail on it.
  DataResult fetch(URLRequest request, const std::shared_ptr<URLSession>& session = URLSession::shared()) {
    Inbox<DataResult> inbox;
    auto task = session->dataTask(std::move(request), [&inbox](auto body, auto response, auto error) {
      // currentLabel can be null when the handler is not on a labelled queue; it is stored as ""
      // so it can be compared.
      const char* label = quillo::Queue::currentLabel();
      inbox.put({std::move(body), std::move(response), std::move(error), label ? label : ""});
    });
    task->resume();
    EXPECT_TRUE(inbox.waitFor(1));
    auto items = inbox.items();
    EXPECT_EQ(items.size(), 1u);
    return items.empty() ? DataResult{} : items.front();
  }
  DataResult get(const std::string& path) { return fetch({.url = server_.url(path)}); }

  // Each test gets its own server, so routes and recorded requests never carry over between tests.
  LoopbackHttpServer server_;
};

TEST_F(UrlSessionTest, GetDeliversStatusHeadersAndBodyOnTheSessionQueue) {
  server_.route("/doc", {.headers = {{"X-Thing", "42"}}, .body = "hello"});
  const auto result = get("/doc?x=1");
  ASSERT_FALSE(result.error);
  EXPECT_EQ(result.body, "hello");
  ASSERT_TRUE(result.response);
  EXPECT_EQ(result.response->statusCode, 200);
  EXPECT_EQ(result.response->valueForHTTPHeaderField("x-thing"), "42");
  // Taken from Content-Length: 5 for "hello" and 0 for the empty canned body.
  EXPECT_EQ(result.response->expectedContentLength(), 5);
  // The handler runs on the session's delegate queue, not on the transfer thread.
  EXPECT_EQ(result.queueLabel, URLSession::shared()->delegateQueue()->label());
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "/doc?x=1");
  server_.route("/empty", CannedResponse{});
  EXPECT_EQ(get("/empty").response->expectedContentLength(), 0);
}

TEST_F(UrlSessionTest, HeadGivesTheHeaderWithoutABody) {
  server_.route("/pkg", {.body = std::string(1000, 'z')});
  const auto result = fetch({.url = server_.url("/pkg"), .httpMethod = "HEAD"});
  ASSERT_FALSE(result.error);
  // HEAD yields an empty body rather than no body, while the header still announces the 1000 bytes
  // the server did not send.
  EXPECT_EQ(result.body, "");
  EXPECT_EQ(result.response->valueForHTTPHeaderField("Content-Length"), "1000");
  EXPECT_EQ(server_.requestCount("HEAD", "/pkg"), 1u);
}

// Exactly the caller's fields and the transfer's own, with no "Expect:
// 100-continue" that a server without it would make the body wait for.
TEST_F(UrlSessionTest, PostSendsMethodHeadersAndBody) {
  server_.route("/report", {.body = "ok"});
  // 8 + 1048576 = 1048584 bytes in all.
  const std::string body = "content=" + std::string(1 << 20, 'a');  // Past curl's 1 MiB for Expect.
  const auto result = fetch({.url = server_.url("/report"),
                             .httpMethod = "POST",
                             .headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                                         {"Kb-OsType", "5"},
                                         {"X-Empty", ""}},
                             .httpBody = body});
  ASSERT_FALSE(result.error);
  EXPECT_EQ(result.body, "ok");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The exact list, in order: Host, Accept, the caller's three fields including the empty X-Empty,
  // and Content-Length. Any extra or reordered header fails the comparison.
  EXPECT_EQ(requests[0].headers,
            (quillo::HTTPHeaders{{"Host", "127.0.0.1:" + std::to_string(server_.port())},
                                 {"Accept", "*/*"},
                                 {"Content-Type", "application/x-www-form-urlencoded"},
                                 {"Kb-OsType", "5"},
                                 {"X-Empty", ""},
                                 {"Content-Length", std::to_string(body.size())}}));
  EXPECT_EQ(requests[0].body, body);
}

TEST_F(UrlSessionTest, RedirectsAreFollowedForGet) {
  server_.route("/old", {.status = 302, .headers = {{"Location", "/new"}}});
  server_.route("/new", {.body = "moved here"});
  const auto result = get("/old");
  ASSERT_FALSE(result.error);
  EXPECT_EQ(result.body, "moved here");
  // response->url is the address finally fetched, not the one requested.
  EXPECT_EQ(result.response->url, server_.url("/new"));
  EXPECT_EQ(server_.requestCount("GET", "/new"), 1u);
}

TEST_F(UrlSessionTest, RedirectChainsEndAtSixteenHops) {
  // /hop0 through /hop16 each redirect to the next path, and /hop17 answers. Starting at /hop1
  // takes 16 redirects and succeeds; starting at /hop0 takes 17 and fails.
  for (int hop = 0; hop < 17; ++hop) {
    server_.route("/hop" + std::to_string(hop),
                  {.status = 302, .headers = {{"Location", "/hop" + std::to_string(hop + 1)}}});
  }
  server_.route("/hop17", {.body = "end"});
  EXPECT_EQ(get("/hop1").body, "end");
  EXPECT_TRUE(get("/hop0").error->is(URLErrorCode::TooManyRedirects));
}

TEST_F(UrlSessionTest, ErrorStatusesAreAnswersNotErrors) {
  server_.route("/boom", {.status = 500, .body = "<html>oops</html>"});
  for (const char* path : {"/missing", "/boom"}) {
    const auto result = get(path);
    ASSERT_FALSE(result.error) << path;
    // The unrouted /missing gets the server's 404. Both statuses arrive as responses with no
    // error, but isSuccess is false.
    EXPECT_EQ(result.response->statusCode, std::string(path) == "/boom" ? 500 : 404);
    EXPECT_FALSE(result.response->isSuccess());
  }
}

TEST_F(UrlSessionTest, TransportFailuresHaveTheirCodes) {
  server_.route("/garbage", {.raw = "garbage that is not http\r\n\r\n"});
  // The server closes the connection after 100 of the 10000 body bytes, which surfaces as
  // NetworkConnectionLost.
  server_.route("/cut", {.body = std::string(10000, 'x'), .cutAfter = 100});
  EXPECT_TRUE(get("/garbage").error->is(URLErrorCode::BadServerResponse));
  // A redirect to a file URL is refused as UnsupportedURL rather than followed.
  server_.route("/to-file", {.status = 302, .headers = {{"Location", "file:///etc/passwd"}}});
  EXPECT_TRUE(get("/to-file").error->is(URLErrorCode::UnsupportedURL));
  // A scheme curl would follow by default: refused, never connected to.
  server_.route("/to-ftp", {.status = 302, .headers = {{"Location", "ftp://127.0.0.1:1/x"}}});
  EXPECT_TRUE(get("/to-ftp").error->is(URLErrorCode::UnsupportedURL));
  EXPECT_TRUE(get("/cut").error->is(URLErrorCode::NetworkConnectionLost));
  EXPECT_TRUE(fetch({.url = "file:///etc/passwd"}).error->is(URLErrorCode::UnsupportedURL));
  // An unparsable address gives BadURL, while a parsable address with a refused scheme gives
  // UnsupportedURL.
  EXPECT_TRUE(fetch({.url = ""}).error->is(URLErrorCode::BadURL));

  // Stopping the server leaves its port with nothing listening, so the connection is refused.
  LoopbackHttpServer gone;
  const auto url = gone.url("/x");
  gone.stop();
  EXPECT_TRUE(fetch({.url = url}).error->is(URLErrorCode::CannotConnectToHost));
  // An https address is tried too (refused by the closed port, not by its scheme).
  EXPECT_TRUE(fetch({.url = "https" + url.substr(4)}).error->is(URLErrorCode::CannotConnectToHost));
}

TEST_F(UrlSessionTest, StalledServerHitsTheIdleTimeout) {
  server_.route("/stall", {.stall = true});
  // Forty bytes arrive in four 10-byte pieces 50 ms apart. Every gap stays far below the 0.5 s
  // limit, so the timeout counts idle time, not total time.
  server_.route("/slow", {.body = std::string(40, 's'), .chunkSize = 10, .chunkDelay = 50ms});
  // timeoutInterval is in seconds: 0.3 s with no byte arriving.
  const auto stalled = fetch({.url = server_.url("/stall"), .timeoutInterval = 0.3});
  ASSERT_TRUE(stalled.error);
  EXPECT_TRUE(stalled.error->is(URLErrorCode::TimedOut));
  // Steady trickles keep a transfer alive past the idle timeout.
  const auto slow = fetch({.url = server_.url("/slow"), .timeoutInterval = 0.5});
  ASSERT_FALSE(slow.error);
  EXPECT_EQ(slow.body->size(), 40u);
}

TEST_F(UrlSessionTest, CancelCompletesOnceWithCancelled) {
  server_.route("/stall", {.stall = true});
  Inbox<DataResult> inbox;
  auto task = URLSession::shared()->dataTask({.url = server_.url("/stall")},
                                             [&](auto body, auto response, auto error) {
                                               inbox.put({body, response, error, ""});
                                             });
  task->resume();
  // Cancels only after the server has the request, so the transfer is really in flight.
  ASSERT_TRUE(server_.waitForRequests("/stall", 1, kWait));
  task->cancel();
  // A second cancel must add nothing; the count of two items at the end shows the handler ran once
  // per task.
  task->cancel();
  ASSERT_TRUE(inbox.waitFor(1));
  EXPECT_TRUE(inbox.items()[0].error->is(URLErrorCode::Cancelled));
  EXPECT_FALSE(inbox.items()[0].body);

  // Cancelled before it began: no request is made.
  auto early = URLSession::shared()->dataTask({.url = server_.url("/never")},
                                              [&](auto body, auto response, auto error) {
                                                inbox.put({body, response, error, ""});
                                              });
  // Cancelling before resume makes resume send nothing, yet the handler still runs once with
  // Cancelled.
  early->cancel();
  early->resume();
  ASSERT_TRUE(inbox.waitFor(2));
  EXPECT_TRUE(inbox.items()[1].error->is(URLErrorCode::Cancelled));
  EXPECT_EQ(server_.requestCount("GET", "/never"), 0u);
  EXPECT_EQ(inbox.items().size(), 2u);
}

// What a hostile or broken server may send.

TEST_F(UrlSessionTest, BodyAboveTheLimitFailsWhetherAnnouncedOrNot) {
  // With a limit of 1000, the 2000-byte body fails whether or not it is announced. A 1000-byte
  // body passes, so the limit includes its own value.
  server_.route("/announced", {.body = std::string(2000, 'a')});
  server_.route("/unannounced", {.body = std::string(2000, 'u'), .omitContentLength = true});
  server_.route("/fits", {.body = std::string(1000, 'f'), .omitContentLength = true});
  for (const char* path : {"/announced", "/unannounced"}) {
    const auto r = fetch({.url = server_.url(path), .maximumBodySize = 1000});
    ASSERT_TRUE(r.error) << path;
    EXPECT_TRUE(r.error->is(URLErrorCode::DataLengthExceedsMaximum))
        << path << ": " << r.error->code;
    EXPECT_FALSE(r.body);
  }
  const auto fits = fetch({.url = server_.url("/fits"), .maximumBodySize = 1000});
  ASSERT_FALSE(fits.error);
  EXPECT_EQ(fits.body->size(), 1000u);
}

TEST_F(UrlSessionTest, HeadHandsOverALengthCurlCannotParse) {
  // None of these parse as a length. HEAD must still succeed, hand over the raw header text and
  // report -1 as the expected length.
  for (const std::string length : {"abc", "-5", "12abc", ""}) {
    server_.route("/size", {.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + length +
                                   "\r\nConnection: close\r\n\r\n"});
    const auto r = fetch({.url = server_.url("/size"), .httpMethod = "HEAD"});
    ASSERT_FALSE(r.error) << length << ": " << r.error->localizedDescription;
    EXPECT_EQ(r.response->valueForHTTPHeaderField("Content-Length"), length);
    EXPECT_EQ(r.response->expectedContentLength(), -1);
  }
}

// The domain, code and English text of every loading error, as callers show them.
TEST(URLErrorTest, EveryCodeHasItsNumberAndText) {
  const std::pair<URLErrorCode, std::string> rows[] = {
      {URLErrorCode::Unknown, "An unknown error occurred."},
      {URLErrorCode::Cancelled, "cancelled"},
      {URLErrorCode::BadURL, "bad URL"},
      {URLErrorCode::TimedOut, "The request timed out."},
      {URLErrorCode::UnsupportedURL, "unsupported URL"},
      {URLErrorCode::CannotFindHost, "A server with the specified hostname could not be found."},
      {URLErrorCode::CannotConnectToHost, "Could not connect to the server."},
      {URLErrorCode::NetworkConnectionLost, "The network connection was lost."},
      {URLErrorCode::TooManyRedirects, "too many HTTP redirects"},
      {URLErrorCode::BadServerResponse, "The server returned a malformed answer."},
      {URLErrorCode::DataLengthExceedsMaximum, "The resource exceeds the maximum size."},
      {URLErrorCode::SecureConnectionFailed,
       "A secure connection to the server could not be made."},
      {URLErrorCode::CannotCreateFile, "The download file could not be created."},
      {URLErrorCode::CannotWriteToFile, "The download file could not be written."}};
  for (const auto& [code, text] : rows) {
    const auto error = URLError::loading(code);
    EXPECT_EQ(error.domain, "quillo.url");
    // The error's code is the numeric value of the enum.
    EXPECT_EQ(error.code, static_cast<int>(code));
    EXPECT_EQ(error.localizedDescription, text);
  }
  // An extra detail is appended to the base text in parentheses.
  EXPECT_EQ(URLError::loading(URLErrorCode::TimedOut, "after 5 s").localizedDescription,
            "The request timed out. (after 5 s)");
}

TEST(URLComponentsTest, AddressesParseAsAURLParserReadsThem) {
  using quillo::URLComponents;
  // The IPv6 host keeps its brackets, and the path stays percent-encoded.
  const auto ipv6 = URLComponents::parse("http://[::1]:8080/a%20b.zip?x=1#f");
  ASSERT_TRUE(ipv6);
  EXPECT_EQ(ipv6->scheme, "http");
  EXPECT_EQ(ipv6->host, "[::1]");
  EXPECT_EQ(ipv6->port, 8080);
  EXPECT_EQ(ipv6->path, "/a%20b.zip");
  // The scheme is lowercased, an underscore in the host is accepted, a missing port is nullopt and
  // an empty path becomes "/".
  const auto underscore = URLComponents::parse("HTTPS://cdn_1.example.com");
  ASSERT_TRUE(underscore);
  EXPECT_EQ(underscore->scheme, "https");
  EXPECT_EQ(underscore->host, "cdn_1.example.com");
  EXPECT_EQ(underscore->port, std::nullopt);
  EXPECT_EQ(underscore->path, "/");
  // Rejected: non-http schemes, a missing host, a missing scheme, a space, newline or NUL in the
  // path, a port above 65535, and the empty string. The NUL case needs its explicit length of 15
  // to keep the bytes after the zero.
  for (const std::string& bad : std::vector<std::string>{
           "ftp://host/x", "file:///etc/passwd", "http://", "host/x", "http://host/a b",
           "http://host/a\nb", std::string("http://host/a\0b", 15), "http://host:99999/", ""}) {
    EXPECT_FALSE(URLComponents::parse(bad)) << bad;
  }
}

// Transfer threads.

TEST_F(UrlSessionTest, InvalidatingASessionJoinsItsTransferThreads) {
  server_.route("/stall", {.stall = true});
  // A fresh session of its own rather than the shared one, so invalidating it touches no other
  // test.
  auto session = URLSession::make({});
  Inbox<DataResult> inbox;
  for (int i = 0; i < 3; ++i) {
    session
        ->dataTask({.url = server_.url("/stall")},
                   [&](auto body, auto response, auto error) {
                     inbox.put({body, response, error, ""});
                   })
        ->resume();
  }
  // Waits until all three requests have reached the server, so all three transfers are in flight.
  ASSERT_TRUE(server_.waitForRequests("/stall", 3, kWait));
  EXPECT_EQ(session->runningTransferCount(), 3u);
  session->invalidateAndCancel();
  // Checked right after the call returns, so the joining happens inside invalidateAndCancel.
  EXPECT_EQ(session->runningTransferCount(), 0u) << "joined before invalidateAndCancel returns";
  // The Cancelled completions may still arrive afterwards on the delegate queue, hence the wait.
  ASSERT_TRUE(inbox.waitFor(3));
  for (const auto& r : inbox.items()) EXPECT_TRUE(r.error->is(URLErrorCode::Cancelled));
}

// A process that ends with transfers in flight cancels and joins them first,
// so no transfer thread is inside libcurl while the process tears down.
TEST_F(UrlSessionTest, ExitWithTransfersInFlightEndsCleanly) {
  // The threadsafe style re-runs the test binary for the death test instead of forking a process
  // that already has transfer threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  server_.route("/stall", {.stall = true});
  const auto url = server_.url("/stall");
  // The child exits while two stalled transfers run; a crash or hang during teardown would make
  // the exit code or the wait fail.
  EXPECT_EXIT(
      {
        auto session = URLSession::make({});
        for (int i = 0; i < 2; ++i)
          session->dataTask({.url = url}, [](auto, auto, auto) {})->resume();
        while (session->runningTransferCount() < 2) std::this_thread::sleep_for(1ms);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Download tasks.

// What a child started now would inherit of a transfer: its connection or its
// file in `folder` (curl's multi handle keeps a socket pair we cannot reach).
std::vector<std::string> inheritedByAChild(const std::filesystem::path& folder) {
  // Lists descriptors without FD_CLOEXEC that are either non-Unix sockets or point into folder.
  // Unix-domain sockets are skipped.
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename());
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC) != 0) continue;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    // getsockname succeeds only on sockets, and the family check excludes AF_UNIX ones.
    if ((::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         address.ss_family != AF_UNIX) ||
        target.starts_with(folder.string())) {
      found.push_back(target);
    }
  }
  return found;
}

struct Event {
  std::string kind;  // "progress", "finish", "complete"
  std::vector<std::string> inherited;  // At a progress report.
  // delta, written and expected are the three numbers passed to the progress callback.
  int64_t delta = 0;
  int64_t written = 0;
  int64_t expected = 0;
  std::string content;  // Of the file handed to finish.
  std::string location;
  std::optional<URLError> error;
};

class RecordingDelegate : public quillo::URLSessionDownloadDelegate {
 public:
  void urlSession(URLSession&, quillo::URLSessionDownloadTask&, int64_t delta, int64_t total,
                  int64_t expected) override {
    // The snapshot is taken inside the callback, while the transfer's connection and file are
    // open.
    events.put({.kind = "progress",
                .inherited = inheritedByAChild(folder),
                .delta = delta,
                .written = total,
                .expected = expected});
  }
  void urlSession(URLSession&, quillo::URLSessionDownloadTask&, const std::string& location) override {
    // The file is read inside the finish callback, because it is removed once the callback returns
    // without moving it.
    std::ifstream in(location, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    events.put({.kind = "finish", .content = content, .location = location});
  }
  void urlSession(URLSession&, quillo::URLSessionTask&, const std::optional<URLError>& error) override {
    events.put({.kind = "complete", .error = error});
  }
  Inbox<Event> events;
  std::filesystem::path folder;  // The downloads'.
};

class DownloadTaskTest : public UrlSessionTest {
 protected:
  void SetUp() override {
    // The pid and test name keep folders apart between processes and tests. Anything left over is
    // removed first.
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("url-session-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Downloads `path` and returns every delegate report up to completion.
  std::vector<Event> download(const std::string& path) {
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->folder = folder_;
    // A 5 s request timeout bounds a download that gets stuck.
    auto session = URLSession::make({.timeoutIntervalForRequest = 5.0}, delegate);
    session->downloadTask({.url = server_.url(path)}, folder_.string())->resume();
    return waitForCompletion(*delegate);
  }
  // Waits for one more event at a time until the newest is "complete" or a wait times out, and
  // returns whatever arrived.
  static std::vector<Event> waitForCompletion(RecordingDelegate& delegate) {
    for (size_t n = 1;; ++n) {
      if (!delegate.events.waitFor(n)) return delegate.events.items();
      if (delegate.events.items()[n - 1].kind == "complete") return delegate.events.items();
    }
  }
  size_t filesInFolder() const {
    // Zero entries means the downloaded file did not outlive the task.
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder_), {}));
  }

  std::filesystem::path folder_;
};

TEST_F(DownloadTaskTest, ReportsProgressThenFinishThenCompleteAndCleansUp) {
  // 3 MiB of bytes that vary with position, zeros included, so any reordered, dropped or
  // text-mangled bytes change the content.
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + (i >> 9));
  struct Row {
    const char* name;
    CannedResponse response;
    int64_t expected;
  };
  // The slow one's every piece is reported before the next arrives, so the
  // last report before the finish has nothing new to say.
  const Row rows[] = {
      {"at once", {.body = big}, static_cast<int64_t>(big.size())},
      {"in slow pieces, no length",
       {.body = "abc", .omitContentLength = true, .chunkSize = 1, .chunkDelay = 150ms},
       -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_.route("/pkg.zip", row.response);
    const auto events = download("/pkg.zip");
    ASSERT_GE(events.size(), 3u);
    // The second-to-last event must be finish and the last complete; everything before them is
    // progress.
    const auto& finish = events[events.size() - 2];
    EXPECT_EQ(finish.kind, "finish");
    EXPECT_EQ(finish.content, row.response.body);
    EXPECT_EQ(std::filesystem::path(finish.location).parent_path(), folder_);
    EXPECT_EQ(events.back().kind, "complete");
    EXPECT_FALSE(events.back().error);
    int64_t last = 0;
    for (size_t i = 0; i + 2 < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, "progress");
      EXPECT_EQ(events[i].expected, row.expected);
      // Every report must add bytes, and delta must equal the growth since the previous report.
      EXPECT_GT(events[i].written, last) << "a report of no new bytes";
      EXPECT_EQ(events[i].delta, events[i].written - last);
      // Nothing may be inheritable while the transfer is running.
      EXPECT_EQ(events[i].inherited, std::vector<std::string>{});
      last = events[i].written;
    }
    EXPECT_EQ(last, static_cast<int64_t>(row.response.body.size()));
    EXPECT_EQ(filesInFolder(), 0u);  // Not moved by the delegate: removed.
  }
}

// Reports for a delegate that is gone are dropped; the file is still removed.
TEST_F(DownloadTaskTest, GoneDelegateGetsNothingAndLeavesNoFile) {
  server_.route("/pkg.zip", {.body = std::string(100000, 'g')});
  auto delegate = std::make_shared<RecordingDelegate>();
  auto session = URLSession::make({.timeoutIntervalForRequest = 5.0}, delegate);
  auto task = session->downloadTask({.url = server_.url("/pkg.zip")}, folder_.string());
  // Drops the test's reference before the transfer starts. The download still runs, but nothing is
  // recorded and its file must still be removed.
  delegate.reset();
  task->resume();
  ASSERT_TRUE(server_.waitForRequests("/pkg.zip", 1, kWait));
  while (session->runningTransferCount() > 0) std::this_thread::sleep_for(1ms);
  Inbox<int> drained;  // The delegate queue is serial: what was queued before has run.
  // Posted after the transfer has ended, this runs only once every report queued earlier has run.
  session->delegateQueue()->async([&] { drained.put(1); });
  ASSERT_TRUE(drained.waitFor(1));
  EXPECT_EQ(filesInFolder(), 0u);
}

TEST_F(DownloadTaskTest, CutOffTransferCompletesWithAnErrorAndNoFinish) {
  // The connection is cut after 5000 of the 100000 body bytes.
  server_.route("/pkg.zip", {.body = std::string(100000, 'p'), .cutAfter = 5000});
  const auto events = download("/pkg.zip");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, "complete");
  ASSERT_TRUE(events.back().error);
  EXPECT_TRUE(events.back().error->is(URLErrorCode::NetworkConnectionLost));
  for (const auto& e : events) EXPECT_NE(e.kind, "finish");
  EXPECT_EQ(filesInFolder(), 0u);
}

TEST_F(DownloadTaskTest, InvalidatedSessionCancelsItsDownload) {
  server_.route("/pkg.zip", {.stall = true});
  auto delegate = std::make_shared<RecordingDelegate>();
  auto session = URLSession::make({}, delegate);
  session->downloadTask({.url = server_.url("/pkg.zip")}, folder_.string())->resume();
  ASSERT_TRUE(server_.waitForRequests("/pkg.zip", 1, kWait));
  session->invalidateAndCancel();
  EXPECT_EQ(session->runningTransferCount(), 0u);
  const auto events = waitForCompletion(*delegate);
  // Only the complete event arrives, because the stalled server never sends a byte to report.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].error->is(URLErrorCode::Cancelled));
  EXPECT_EQ(filesInFolder(), 0u);
}

// A file size limit makes the download's writes fail as a full disk would.
TEST_F(DownloadTaskTest, WriteFailureCompletesWithCannotWriteToFileAndNoFinish) {
  server_.route("/pkg.zip", {.body = std::string(200000, 'w')});
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  // Caps the file size at 4096 bytes, or lower if the hard limit is lower, well below the
  // 200000-byte body.
  limited.rlim_cur = std::min<rlim_t>(saved.rlim_max, 4096);
  // Ignoring SIGXFSZ makes an oversized write fail with EFBIG instead of killing the process.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  // Set only after the signal is ignored, so no write can hit the limit while the signal is still
  // fatal.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const auto events = download("/pkg.zip");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, "complete");
  ASSERT_TRUE(events.back().error);
  EXPECT_TRUE(events.back().error->is(URLErrorCode::CannotWriteToFile))
      << events.back().error->code;
  // The message must carry the system text for EFBIG, the reason the write itself gave.
  EXPECT_NE(events.back().error->localizedDescription.find(std::strerror(EFBIG)), std::string::npos)
      << "the reason is the write's: " << events.back().error->localizedDescription;
  for (const auto& e : events) EXPECT_NE(e.kind, "finish");
  EXPECT_EQ(filesInFolder(), 0u);
}

TEST_F(DownloadTaskTest, MissingFolderFailsWithoutARequest) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto session = URLSession::make({}, delegate);
  // The subfolder does not exist, so the file cannot be created and the task fails before any
  // request is sent.
  session->downloadTask({.url = server_.url("/pkg.zip")}, (folder_ / "nope").string())->resume();
  const auto events = waitForCompletion(*delegate);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].error->is(URLErrorCode::CannotCreateFile));
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
