// quillo-distribution-server as its users run it: a separate process on
// 127.0.0.1, its usage and start-up errors, what it serves and prints, and
// the bounds it keeps against slow, flooding and stalled clients.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <stop_token>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <httplib.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <span>
#include <string>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "installer/event_report.h"
#include "installer/md5.h"
#include "platform/process.h"

namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// A client socket connected to 127.0.0.1:`port`, or -1; with a receive
// buffer of `receiveBuffer` bytes when not 0. Sends give up after a while
// rather than block on a server that stopped reading.
int connectTo(int port, int receiveBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // Before connecting: the window the client offers follows from it.
  if (receiveBuffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Clients that each send `begun` and then read nothing, through a receive
// buffer of `receiveBuffer` bytes (0: the system's); `trickle` sends one more
// byte on each.
class Clients {
 public:
  Clients(int port, int count, const std::string& begun, int receiveBuffer = 0) {
    for (int i = 0; i < count; ++i) {
      const int fd = connectTo(port, receiveBuffer);
      if (fd >= 0 && sendAll(fd, begun)) fds_.push_back(fd);
    }
  }
  ~Clients() {
    for (const int fd : fds_) ::close(fd);
  }
  Clients(const Clients&) = delete;
  Clients& operator=(const Clients&) = delete;
  [[nodiscard]] size_t size() const { return fds_.size(); }
  // Closes those whose local port `close` picks.
  void closeWhere(const std::function<bool(int port)>& close) {
    std::erase_if(fds_, [&](int fd) {
      sockaddr_in address{};
      socklen_t size = sizeof address;
      const bool picked = ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
                          close(ntohs(address.sin_port));
      if (picked) ::close(fd);
      return picked;
    });
  }
  void trickle() {
    for (const int fd : fds_) (void)::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  // Whether the server has reset every one (a close it did not give up on
  // leaves them half-closed).
  [[nodiscard]] bool reset() const {
    return std::all_of(fds_.begin(), fds_.end(), [](int fd) {
      tcp_info info{};
      socklen_t size = sizeof info;
      return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == TCP_CLOSE;
    });
  }

 private:
  std::vector<int> fds_;
};

// Clients that begin a request and then send one byte at a time, forever.
Clients slowClients(int port, int count) {
  return Clients(port, count, "GET /web/mac/download HTTP/1.1\r\nX-Slow: ");
}

// Whether this process may open `files` descriptors, its soft limit raised
// to the hard one first (the server it starts inherits it).
bool roomForFiles(rlim_t files) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= files;
}

// The server's most connections at once, as its header says.
constexpr int kServerConnections = 1024;

// A client that reads an answer a little at a time and checks that its
// body is `expected`, byte for byte. A small receive buffer makes each read
// acknowledge more: a download that moves, slowly.
class Reader {
 public:
  Reader(int port, const std::string& request, int receiveBuffer = 4096)
      : fd_(connectTo(port, receiveBuffer)) {
    if (fd_ >= 0 && !sendAll(fd_, request)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Reader() {
    if (fd_ >= 0) ::close(fd_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  [[nodiscard]] bool connected() const { return fd_ >= 0; }
  // Takes at most `most` bytes, waiting for them up to the socket's timeout;
  // false once the answer has ended.
  bool take(size_t most, const std::string& expected) {
    char buffer[64 * 1024];
    const ssize_t got = ::recv(fd_, buffer, std::min(most, sizeof buffer), 0);
    if (got <= 0) {
      end_ = got == 0 ? "the end" : std::strerror(errno);
      return false;
    }
    for (ssize_t i = 0; i < got; ++i) consume(buffer[i], expected);
    return true;
  }
  [[nodiscard]] bool whole(const std::string& expected) const {
    return headDone_ && same_ && body_ == expected.size() &&
           head_.find("200 OK") != std::string::npos;
  }
  // What arrived is the start of the answer, nothing else.
  [[nodiscard]] bool sound() const { return same_; }
  // How the answer ended and how much of its body came, for a message.
  [[nodiscard]] std::string ending() const {
    return end_ + " after " + std::to_string(body_) + " bytes of the body";
  }
  // Waits up to `seconds` for each take.
  void waitUpTo(int seconds) {
    const timeval timeout{.tv_sec = seconds, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }

 private:
  void consume(char c, const std::string& expected) {
    if (!headDone_) {
      head_ += c;
      headDone_ = head_.ends_with("\r\n\r\n");
      return;
    }
    same_ = same_ && body_ < expected.size() && expected[body_] == c;
    ++body_;
  }

  int fd_;
  std::string head_;
  bool headDone_ = false;
  size_t body_ = 0;
  bool same_ = true;
  std::string end_ = "no end";
};

// How many sockets process `pid` holds open.
int socketsOf(pid_t pid) {
  int sockets = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (fs::read_symlink(entry.path(), ec).string().starts_with("socket:")) ++sockets;
  }
  return sockets;
}

// The server's side of its connections on `port` as the kernel keeps them
// (/proc/net/tcp, this network namespace's), by the client's port: whether a
// process still holds the socket (an orphan has inode 0), and the bytes
// queued in it. The listener and TIME_WAIT entries, which queue nothing, are
// left out.
struct KernelSocket {
  bool held = false;
  uint64_t queued = 0;
};
std::map<int, KernelSocket> serverSockets(int port) {
  std::map<int, KernelSocket> sockets;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    unsigned local = 0, remote = 0, state = 0;
    unsigned long tx = 0, rx = 0, inode = 0;
    char uid[16];
    if (std::sscanf(line.c_str(), " %*d: %*x:%x %*x:%x %x %lx:%lx %*x:%*x %*x %15s %*d %lu", &local,
                    &remote, &state, &tx, &rx, uid, &inode) == 7 &&
        static_cast<int>(local) == port && state != 0x0a && state != 0x06) {
      sockets[static_cast<int>(remote)] = {.held = inode != 0, .queued = tx + rx};
    }
  }
  return sockets;
}

// Calls `meanwhile` every 200 ms until `done` holds or 20 s have passed.
bool whileWaiting(const std::function<bool()>& done, const std::function<void()>& meanwhile) {
  for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
    if (done()) return true;
    meanwhile();
    std::this_thread::sleep_for(200ms);
  }
  return done();
}

class DistributionServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::path(::testing::TempDir()) / ("distribution-server-" + std::to_string(::getpid()));
    fs::remove_all(work_);
  }
  void TearDown() override {
    stopServer();
    fs::remove_all(work_);
  }
  void stopServer() {
    if (server_.pid > 0) {
      ::kill(server_.pid, SIGKILL);
      (void)quillo::waitForExit(server_.pid);
      server_.pid = -1;
    }
    if (server_.outputFd >= 0) ::close(server_.outputFd);
    server_.outputFd = -1;
  }

  static std::vector<std::string> command(std::vector<std::string> args) {
    args.insert(args.begin(), QUILLO_DISTRIBUTION_SERVER);
    return args;
  }
  // Runs the tool to its end with `args`.
  static ToolRun run(std::vector<std::string> args) {
    quillo::Spawned child;
    ToolRun r;
    if (quillo::spawnProcess(command(std::move(args)), {.captureOutput = true, .captureError = true}, child)) {
      return r;
    }
    quillo::readBoth(child.outputFd, r.out, child.errorFd, r.err);
    ::close(child.outputFd);
    ::close(child.errorFd);
    r.status = quillo::waitForExit(child.pid).value_or(-1);
    return r;
  }
  std::vector<std::string> withBundle(std::string port, std::string bundle = kBundle) const {
    return {"--port", std::move(port), "--bundle", std::move(bundle), "--work", work_.string()};
  }
  // Starts the server on a free port; returns its port, or 0.
  // With a limit of `files` open files when not 0.
  int start(const std::string& bundle = kBundle, int files = 0) {
    auto argv = command(withBundle("0", bundle));
    if (files > 0) {
      argv.insert(argv.begin(),
                  {"/bin/sh", "-c", "ulimit -n " + std::to_string(files) + " && exec \"$0\" \"$@\""});
    }
    if (quillo::spawnProcess(argv, {.captureOutput = true}, server_)) return 0;
    const std::string line = nextLine();
    const std::string prefix = "serving on http://127.0.0.1:";
    if (!line.starts_with(prefix)) return 0;
    return std::stoi(line.substr(prefix.size()));
  }
  // Whether the started server has ended; its status in `status`.
  bool ended(int& status) {
    int raw = 0;
    if (::waitpid(server_.pid, &raw, WNOHANG) != server_.pid) return false;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    server_.pid = -1;
    return true;
  }
  // The server's next line of output; what came of it when none ends within
  // 20 s, so that a line never printed fails the test rather than hangs it.
  std::string nextLine() { return lineFrom(server_.outputFd); }
  static std::string lineFrom(int fd) {
    std::string line;
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    char c;
    while (::poll(&ready, 1, 20'000) == 1 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  // A bundle whose package is far larger than what the sockets between a
  // client and the server hold, so that a client that does not read stalls
  // its download; empty when it cannot be made.
  std::string largeBundle(size_t bytes = size_t{4} << 20) const {
    const fs::path bundle = work_ / "large" / "Quillo.app";
    std::error_code ec;
    fs::create_directories(bundle / "Contents", ec);
    fs::copy_file(fs::path(kBundle) / "Contents/Info.json", bundle / "Contents/Info.json", ec);
    if (ec) return "";
    // Does not compress: the package stays as large.
    std::mt19937_64 random(33);
    std::vector<uint64_t> words(bytes / sizeof(uint64_t));
    for (uint64_t& word : words) word = random();
    std::ofstream out(bundle / "Contents/blob", std::ios::binary);
    out.write(reinterpret_cast<const char*>(words.data()),
              static_cast<std::streamsize>(words.size() * 8));
    return out ? bundle.string() : "";
  }

  // Starts the server on a large package with `count` clients that ask for it
  // through a small window and never read; returns its port once it has
  // answered `answered` of them, or 0.
  int startWithStalledDownloads(int count, int answered) {
    const std::string bundle = largeBundle();
    const int port = bundle.empty() ? 0 : start(bundle);
    if (port == 0) return 0;
    stalled_ = std::make_unique<Clients>(
        port, count, "GET /pkg/Quillo.zip HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 2048);
    if (stalled_->size() != static_cast<size_t>(count)) return 0;
    for (int i = 0; i < answered; ++i) {
      if (nextLine() != "GET /pkg/Quillo.zip") return 0;
    }
    return port;
  }

  static constexpr const char* kBundle = QUILLO_FIXTURES_DIR "/package/Quillo.app";
  fs::path work_;
  quillo::Spawned server_;
  std::unique_ptr<Clients> stalled_;
};

TEST_F(DistributionServerTest, UsageErrorsNameTheCause) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--port", "abc", "--bundle", kBundle, "--work", "w"}, "--port: not a port number: abc"},
      {{"--port", "-1", "--bundle", kBundle, "--work", "w"}, "--port: not a port number: -1"},
      {{"--port", "70000", "--bundle", kBundle, "--work", "w"}, "--port: not a port number (0-65535): 70000"},
      {{"--port", "65536", "--bundle", kBundle, "--work", "w"}, "--port: not a port number (0-65535): 65536"},
      {{"--port", "123456", "--bundle", kBundle, "--work", "w"}, "--port: not a port number: 123456"},
      {{"--port", "", "--bundle", kBundle, "--work", "w"}, "--port: not a port number: "},
      {{"--bundle", kBundle, "--work", "w", "--port"}, "--port: missing value"},
      {{"--port", "8740", "--bundle", "", "--work", "w"}, "--bundle: missing value"},
      {{"--bundle", kBundle, "--work", "w"}, "missing --port"},
      {{"--port", "8740", "--bundle", kBundle}, "missing --work"},
      {{"--port", "8740", "--bundle", kBundle, "--work"}, "--work: missing value"},
      {{"--port", "8740", "--work", "w"}, "missing --bundle"},
      {{"--colour", "red"}, "unknown option: --colour"},
  };
  for (const auto& [args, message] : cases) {
    const ToolRun r = run(args);
    EXPECT_EQ(r.status, 2) << message;
    EXPECT_THAT(r.err, HasSubstr("quillo-distribution-server: " + message + "\n"));
    EXPECT_THAT(r.err, HasSubstr("usage: "));
  }
  EXPECT_FALSE(fs::exists("w")) << "a usage error creates nothing";
}

TEST_F(DistributionServerTest, HelpPrintsTheUsageAndSucceeds) {
  for (const char* flag : {"--help", "-h"}) {
    const ToolRun r = run({flag});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.out.rfind("usage: quillo-distribution-server --port PORT", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(DistributionServerTest, StartUpFailuresNameTheCause) {
  // A port someone else listens on.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  const ToolRun taken = run(withBundle(port));
  ::close(fd);
  EXPECT_EQ(taken.status, 1);
  EXPECT_EQ(taken.err, "quillo-distribution-server: cannot listen on 127.0.0.1:" + port +
                           ": address already in use\n");

  // Either the name or the Info.json alone is not a bundle.
  const fs::path named = work_ / "named" / "Quillo.app";
  const fs::path other = work_ / "other" / "Other.app";
  fs::create_directories(named / "Contents");
  fs::create_directories(other / "Contents");
  fs::copy_file(fs::path(kBundle) / "Contents/Info.json", other / "Contents/Info.json");
  const std::vector<std::pair<std::string, fs::path>> notBundles = {
      {"0", work_}, {"0", named}, {"0", other},
      {"65535", work_},  // The highest port is one: the bundle is what is refused.
  };
  for (const auto& [portText, bundle] : notBundles) {
    const ToolRun r = run({"--port", portText, "--bundle", bundle.string(), "--work", work_.string()});
    EXPECT_EQ(r.status, 1) << bundle << " on port " << portText;
    EXPECT_THAT(r.err, HasSubstr(bundle.string() + " is not a Quillo.app bundle")) << portText;
  }
}

TEST_F(DistributionServerTest, ServesThePackageItDescribesAndPrintsReportsByName) {
  const int port = start();
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);

  const auto info = client.Get("/web/mac/download?channel=InstallInfo");
  ASSERT_TRUE(info);
  EXPECT_EQ(nextLine(), "GET /web/mac/download?channel=InstallInfo");
  const auto package = client.Get("/pkg/Quillo.zip");
  ASSERT_TRUE(package);
  EXPECT_EQ(package->status, 200);
  EXPECT_EQ(nextLine(), "GET /pkg/Quillo.zip");
  // The installer's size probe.
  const auto probe = client.Head("/pkg/Quillo.zip");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->get_header_value("Content-Length"), std::to_string(package->body.size()));
  EXPECT_EQ(nextLine(), "HEAD /pkg/Quillo.zip");
  EXPECT_THAT(info->body, HasSubstr("\"zip_download_md5\":\"" + quillo::md5Hex(std::span<const uint8_t>(
                                        reinterpret_cast<const uint8_t*>(package->body.data()), package->body.size())) + "\""));
  EXPECT_THAT(info->body, HasSubstr("\"zip_download_url\":\"http://127.0.0.1:" + std::to_string(port) +
                                    "/pkg/Quillo.zip\""));

  namespace pb = com::norvane::tanix::pb;
  const std::string body = quillo::commonActionReportBody(
      pb::ql_pc_app_scene_intro_install, pb::ql_pc_app_action_click_install, {.appVersion = "1.0.0(1)"});
  const auto posted = client.Post("/ombra/single", body, "application/x-www-form-urlencoded");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 200);
  EXPECT_THAT(nextLine(), HasSubstr("report: scene ql_pc_app_scene_intro_install (1) "
                                    "action ql_pc_app_action_click_install (2) version \"1.0.0(1)\""));
}

// The whole answer to `request`, sent on a connection of its own, less its
// Date header (the one part that changes); empty when there is none.
std::string answerTo(int port, const std::string& request) {
  const int fd = connectTo(port);
  std::string answer;
  if (fd >= 0 && sendAll(fd, request)) {
    std::vector<char> buffer(64 * 1024);
    for (ssize_t got; (got = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
      answer.append(buffer.data(), static_cast<size_t>(got));
  }
  if (fd >= 0) ::close(fd);
  const auto date = answer.find("\r\nDate: ");
  if (date != std::string::npos) answer.erase(date, answer.find("\r\n", date + 2) - date);
  return answer;
}

// Each method on each path gets its exact answer, and the lines printed say
// what came, with what the client sent escaped and bounded; a report that
// cannot be read is printed as such and answered.
TEST_F(DistributionServerTest, AnswersAndPrintsEachRequestByMethodAndPath) {
  const int port = start();
  ASSERT_GT(port, 0);
  std::ifstream zipFile(work_ / "Quillo.zip", std::ios::binary);
  const std::string zip((std::istreambuf_iterator<char>(zipFile)), std::istreambuf_iterator<char>());
  const std::string info = R"({"zip_download_url":"http://127.0.0.1:)" + std::to_string(port) +
                           R"(/pkg/Quillo.zip","zip_download_md5":")" + *quillo::md5HexOfFile((work_ / "Quillo.zip").string()) +
                           R"(","zip_version":"3.2.0.320","package_type":"demo"})";
  const auto head = [](const std::string& status, const std::string& type, size_t length) {
    return "HTTP/1.1 " + status + "\r\nConnection: close\r\n" +
           (type.empty() ? "" : "Content-Type: " + type + "\r\n") +
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  const std::string infoHead = head("200 OK", "application/json", info.size());
  const std::string zipHead = head("200 OK", "application/zip", zip.size());
  const std::string ok = head("200 OK", "", 0);
  const std::string notAllowed = head("405 Method Not Allowed", "", 0);
  struct Case {
    std::string request;
    std::string answer;
    std::string line;  // Printed; empty for none.
  };
  const auto post = [](const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const auto bare = [](const std::string& method, const std::string& path) {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  };
  namespace pb = com::norvane::tanix::pb;
  // A report that would forge a line and clear the terminal.
  const std::string forging = quillo::commonActionReportBody(
      pb::ql_pc_app_scene_intro_install, pb::ql_pc_app_action_click_install,
      {.appVersion = "1\nserving on http://127.0.0.1:1/: md5 0", .vid = 7, .deviceModelId = "\x1b[2J",
       .systemVersion = "14.5.0"});
  const std::string longTarget = "/web/mac/download?x=" + std::string(300, 'x');
  const std::vector<Case> cases = {
      {bare("GET", "/web/mac/download"), infoHead + info, "GET /web/mac/download"},
      {bare("HEAD", "/web/mac/download?x=%01"), infoHead, "HEAD /web/mac/download?x=%01"},
      // What the log line shows of a target's bytes.
      {bare("GET", "/web/mac/download?a b~\x7f\x1f\"\\"), infoHead + info,
       "GET /web/mac/download?a b~\\x7f\\x1f\\x22\\x5c"},
      {bare("GET", longTarget), infoHead + info, "GET " + longTarget.substr(0, 200) + "...(320 bytes)"},
      {bare("GET", longTarget.substr(0, 200)), infoHead + info, "GET " + longTarget.substr(0, 200)},
      {bare("GET", "/pkg/Quillo.zip"), zipHead + zip, "GET /pkg/Quillo.zip"},
      {bare("HEAD", "/pkg/Quillo.zip"), zipHead, "HEAD /pkg/Quillo.zip"},
      {bare("GET", "/ombra/single"), notAllowed, "GET /ombra/single: reports are POSTed"},
      {bare("HEAD", "/ombra/single"), notAllowed, "HEAD /ombra/single: reports are POSTed"},
      {post("/web/mac/download", "content=x"), notAllowed, ""},
      {post("/pkg/Quillo.zip", "content=x"), notAllowed, ""},
      {bare("DELETE", "/pkg/Quillo.zip"), notAllowed, ""},
      {bare("GET", "/pkg/Other.zip"), head("404 Not Found", "", 0), ""},
      {post("/ombra/single", "abc"), ok, "report: not a form with content="},
      {post("/ombra/single", "content=nocomma"), ok, "report: malformed content"},
      {post("/ombra/single", "content=%ZZ"), ok, "report: malformed content"},
      {post("/ombra/single", "content=a%0Ab%2C%20%21%21"), ok, "report: undecodable a\\x0ab"},
      {post("/ombra/single", forging), ok,
       "report: scene ql_pc_app_scene_intro_install (1) action ql_pc_app_action_click_install (2) "
       "version \"1\\x0aserving on http://127.0.0.1:1/: md5 0\" vid 7 device \"\\x1b[2J;macOS 14.5.0\""},
  };
  std::vector<std::string> printed;
  for (const Case& c : cases) {
    const std::string answer = answerTo(port, c.request);
    EXPECT_EQ(answer.substr(0, 400), c.answer.substr(0, 400)) << c.request;
    EXPECT_TRUE(answer == c.answer) << c.request << ": " << answer.size() << " bytes";
    if (!c.line.empty()) printed.push_back(c.line);
  }
  ASSERT_EQ(answerTo(port, bare("GET", "/web/mac/download?end")), infoHead + info);
  printed.push_back("GET /web/mac/download?end");
  for (const std::string& line : printed) EXPECT_EQ(nextLine(), line);
}

// However many requests a client makes, it gets a bounded share of the log:
// 256 lines, and one that says the rest are not printed.
TEST_F(DistributionServerTest, AClientGetsABoundedShareOfTheLog) {
  const int port = start();
  ASSERT_GT(port, 0);
  const std::string request = "GET /ombra/single HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int i = 0; i < 260; ++i) ASSERT_THAT(answerTo(port, request), HasSubstr(" 405 ")) << i;
  for (int i = 0; i < 256; ++i) ASSERT_EQ(nextLine(), "GET /ombra/single: reports are POSTed") << i;
  EXPECT_EQ(nextLine(), "uid " + std::to_string(::geteuid()) +
                            ": more than 256 requests; the rest are not printed");
  ::kill(server_.pid, SIGTERM);
  EXPECT_EQ(nextLine(), "stopping");
}

TEST_F(DistributionServerTest, OversizedBodiesAreRefusedAndStopEndsCleanly) {
  const int port = start();
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  // The limit is 64 KiB.
  for (const auto& [size, status] : {std::pair{64 << 10, 200}, {(64 << 10) + 1, 413}, {1 << 20, 413}}) {
    const auto posted = client.Post("/ombra/single", std::string(size, 'x'), "text/plain");
    ASSERT_TRUE(posted) << size;
    EXPECT_EQ(posted->status, status) << size;
  }
  const auto after = client.Get("/web/mac/download");
  ASSERT_TRUE(after) << "still serving";
  EXPECT_EQ(after->status, 200);

  ::kill(server_.pid, SIGTERM);
  EXPECT_EQ(quillo::waitForExit(server_.pid), 0);
  server_.pid = -1;
}

// Two servers started at once on one port: one serves, the other is told the
// port is taken; never do both listen.
TEST_F(DistributionServerTest, TwoServersStartedTogetherNeverShareAPort) {
  // A free port below the ephemeral range: the connections other tests open
  // meanwhile never take it.
  int low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  std::mt19937 pick(std::random_device{}());
  std::string port;
  for (int tries = 0; port.empty() && tries < 100; ++tries) {
    const int candidate = std::uniform_int_distribution(std::max(1024, low - 8192), low - 1)(pick);
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(candidate));
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      port = std::to_string(candidate);
    }
    ::close(probe);
  }
  ASSERT_FALSE(port.empty()) << "no free port below " << low;
  quillo::Spawned servers[2];
  for (int i = 0; i < 2; ++i) {
    const auto work = work_ / std::to_string(i);
    ASSERT_FALSE(quillo::spawnProcess(command({"--port", port, "--bundle", kBundle, "--work", work.string()}),
                                      {.captureOutput = true, .captureError = true}, servers[i]));
  }
  int serving = 0;
  for (auto& server : servers) {
    const bool serves = lineFrom(server.outputFd).starts_with("serving on");
    serving += serves ? 1 : 0;
    if (serves) ::kill(server.pid, SIGKILL);
    const std::string err = quillo::readAll(server.errorFd);
    ::close(server.outputFd);
    ::close(server.errorFd);
    const auto status = quillo::waitForExit(server.pid);
    if (!serves) {
      EXPECT_EQ(status, 1);
      EXPECT_THAT(err, HasSubstr(":" + port + ": address already in use"));
    }
  }
  EXPECT_EQ(serving, 1);
}

// Heads that never end, with long lines or many short ones, are cut off after
// a bounded amount, and the server goes on serving.
TEST_F(DistributionServerTest, EndlessRequestHeadsAreCutOff) {
  const int port = start();
  ASSERT_GT(port, 0);
  for (const std::string& line : {"X-Fill: " + std::string(8000, 'x') + "\r\n", std::string("a:b\r\n")}) {
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "GET /web/mac/download HTTP/1.1\r\n"));
    size_t sent = 0;
    std::string block;
    while (block.size() < 64 * 1024) block += line;
    while (sent < (size_t{64} << 20) && sendAll(fd, block)) sent += block.size();
    EXPECT_LT(sent, size_t{64} << 20) << "the server kept reading a head of " << line.size() << "-byte lines";
    ::close(fd);
  }
  httplib::Client client("127.0.0.1", port);
  const auto after = client.Get("/web/mac/download");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

// Clients that trickle their requests hold no one up, nor more than the
// server's connections.
TEST_F(DistributionServerTest, SlowClientsNeverKeepOthersWaiting) {
  const int port = start();
  ASSERT_GT(port, 0);
  Clients slow = slowClients(port, 80);
  ASSERT_EQ(slow.size(), 80u);
  auto served = std::async(std::launch::async, [port] {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    const auto answer = client.Get("/web/mac/download");
    return answer ? answer->status : -1;
  });
  ASSERT_TRUE(whileWaiting([&] { return served.wait_for(0s) == std::future_status::ready; },
                           [&] { slow.trickle(); }));
  EXPECT_EQ(served.get(), 200);
  // Memory stays bounded: the rest wait to be accepted.
  EXPECT_LE(socketsOf(server_.pid), kServerConnections + 1) << "connections and the listener";
}

// More idle connections than the server takes at once, all ahead of a
// client in the queue: they give way to it. It takes 1024 at most, and
// under a lower file limit as many as leave it 32 descriptors of its own.
TEST_F(DistributionServerTest, IdleConnectionsNeverQueueAheadOfAClient) {
  if (!roomForFiles(1700)) GTEST_SKIP() << "needs a limit of 1700 open files";
  // Idle connections queued past what the server holds are accepted a
  // server's worth at a time, each kept for the grace: a round per server's
  // worth, well under the 5 s the server would wait without a client.
  struct Row {
    int files;
    int connections;
    int idle;
  };
  for (const auto& [files, connections, idleCount] :
       {Row{0, kServerConnections, 1500}, Row{256, 256 - 32, 2 * 256}}) {
    stopServer();
    const int port = start(kBundle, files);
    ASSERT_GT(port, 0) << files;
    Clients idle(port, idleCount, "");
    ASSERT_EQ(idle.size(), static_cast<size_t>(idleCount));
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(3);
    client.set_read_timeout(3);
    const auto answer = client.Get("/web/mac/download");
    ASSERT_TRUE(answer) << "the client was not answered within 3 s; file limit " << files;
    EXPECT_EQ(answer->status, 200);
    EXPECT_LE(socketsOf(server_.pid), connections + 1) << "connections and the listener; file limit " << files;
  }
}

// With every connection taken and nobody waiting, a request still coming in
// keeps its whole time: only a waiting client makes it give way.
TEST_F(DistributionServerTest, ARequestStillComingKeepsItsTimeWhileNobodyWaits) {
  if (!roomForFiles(1700)) GTEST_SKIP() << "needs a limit of 1700 open files";
  const int port = start();
  ASSERT_GT(port, 0);
  const int coming = connectTo(port);
  ASSERT_GE(coming, 0);
  ASSERT_TRUE(sendAll(coming, "GET /web/mac/download HTTP/1.1\r\n"));
  Clients idle(port, kServerConnections - 1, "");
  ASSERT_EQ(idle.size(), size_t{kServerConnections - 1});
  std::this_thread::sleep_for(1s);  // Past the grace, well within the request's time.
  ASSERT_TRUE(sendAll(coming, "Host: 127.0.0.1\r\n\r\n"));
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(coming, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  ::close(coming);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
}

// Readers that take a little of their download now and then hold up no
// client, and those left keep their downloads whole.
TEST_F(DistributionServerTest, SlowReadersMakeRoomForAClient) {
  const std::string bundle = largeBundle();
  ASSERT_FALSE(bundle.empty());
  const int port = start(bundle);
  ASSERT_GT(port, 0);
  std::ifstream zip(work_ / "Quillo.zip", std::ios::binary);
  const std::string package((std::istreambuf_iterator<char>(zip)),
                            std::istreambuf_iterator<char>());
  ASSERT_GT(package.size(), size_t{1} << 20);
  std::vector<std::unique_ptr<Reader>> readers;
  for (int i = 0; i < 64; ++i) {
    readers.push_back(
        std::make_unique<Reader>(port, "GET /pkg/Quillo.zip HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(readers.back()->connected());
  }
  std::vector<bool> going(readers.size(), true);
  const auto slowRound = [&] {
    for (size_t i = 0; i < readers.size(); ++i)
      going[i] = going[i] && readers[i]->take(4096, package);
    std::this_thread::sleep_for(500ms);
  };
  // Long enough for the server to see how slowly they read.
  for (int round = 0; round < 4; ++round) slowRound();
  auto served = std::async(std::launch::async, [port] {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2);
    client.set_read_timeout(2);
    const auto answer = client.Get("/pkg/Quillo.zip");
    return answer ? answer->body.size() : size_t{0};
  });
  while (served.wait_for(0s) != std::future_status::ready) slowRound();
  EXPECT_EQ(served.get(), package.size()) << "the client was not answered within 2 s";
  int left = 0;
  for (size_t i = 0; i < readers.size(); ++i) {
    while (going[i] && readers[i]->take(SIZE_MAX, package)) {
    }
    EXPECT_TRUE(readers[i]->sound()) << "reader " << i;
    left += readers[i]->whole(package) ? 1 : 0;
  }
  EXPECT_GE(left, 1) << "every reader was evicted";
}

// A request that never ends, in its head or in its body, is cut off.
TEST_F(DistributionServerTest, RequestsThatNeverEndAreCutOff) {
  const int port = start();
  ASSERT_GT(port, 0);
  const std::vector<std::string> begun = {
      "GET /web/mac/download HTTP/1.1\r\n",
      "POST /ombra/single HTTP/1.1\r\nContent-Length: 1000\r\n\r\ncontent="};
  std::vector<int> trickling;
  for (const std::string& start : begun) {
    trickling.push_back(connectTo(port));
    ASSERT_TRUE(sendAll(trickling.back(), start)) << start;
  }
  std::vector<bool> cutOff(trickling.size(), false);
  whileWaiting([&] { return std::find(cutOff.begin(), cutOff.end(), false) == cutOff.end(); },
               [&] {
                 for (size_t i = 0; i < trickling.size(); ++i)
                   cutOff[i] = cutOff[i] || !sendAll(trickling[i], "X");
               });
  for (size_t i = 0; i < trickling.size(); ++i) {
    EXPECT_TRUE(cutOff[i]) << begun[i];
    ::close(trickling[i]);
  }
}

// Clients that ask for the package and never read it hold every connection
// the server has; a new client is answered all the same.
TEST_F(DistributionServerTest, StalledDownloadsMakeRoomForANewClient) {
  // 72 ask, and the server takes as many as it serves at once.
  const int port = startWithStalledDownloads(72, 64);
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  client.set_read_timeout(5);
  const auto answer = client.Get("/web/mac/download");
  ASSERT_TRUE(answer) << "the new client was not answered within 5 s";
  EXPECT_EQ(answer->status, 200);
}

// SIGTERM ends the server at once, whoever is connected and however slowly.
TEST_F(DistributionServerTest, StopEndsTheServerWhileClientsAreSlow) {
  const int port = startWithStalledDownloads(16, 16);
  ASSERT_GT(port, 0);
  Clients slow = slowClients(port, 16);
  ASSERT_EQ(slow.size(), 16u);
  slow.trickle();
  ::kill(server_.pid, SIGTERM);
  int status = -1;
  ASSERT_TRUE(whileWaiting([&] { return ended(status); }, [&] { slow.trickle(); }));
  EXPECT_EQ(status, 0);
}

// Downloads the server sheds, of clients that never read, are reset: the
// kernel keeps nothing of them (no orphan, nothing queued: what
// /proc/net/sockstat counts as orphans and TCP memory), though their clients
// keep their ends. Counted on the server's port alone, so that the machine's
// other sockets do not count.
TEST_F(DistributionServerTest, ShedDownloadsLeaveNothingInTheKernel) {
  constexpr int kShed = 32;
  const int port = startWithStalledDownloads(64 + kShed, 64 + kShed);
  ASSERT_GT(port, 0);
  ASSERT_TRUE(whileWaiting([&] { return socketsOf(server_.pid) == 64 + 1; }, [] {}))
      << "the server kept " << socketsOf(server_.pid) - 1 << " downloads";
  // Those it still serves go; the shed ones stay, as a client that holds on.
  const auto sockets = serverSockets(port);
  for (const auto& [client, socket] : sockets) {
    // What a download that does not move pins: its send buffer (256 KiB,
    // which the kernel doubles for its own accounting) and no more.
    EXPECT_GT(socket.queued, uint64_t{64} << 10) << client;
    EXPECT_LE(socket.queued, uint64_t{512} << 10) << client;
  }
  stalled_->closeWhere([&](int clientPort) {
    const auto it = sockets.find(clientPort);
    return it != sockets.end() && it->second.held;
  });
  ASSERT_EQ(stalled_->size(), size_t{kShed});
  std::map<int, KernelSocket> left;
  EXPECT_TRUE(whileWaiting([&] { return (left = serverSockets(port)).empty(); }, [] {}));
  uint64_t queued = 0;
  for (const auto& [client, socket] : left) queued += socket.queued;
  EXPECT_EQ(left.size(), 0u) << "kept by the kernel, " << queued << " bytes queued";
}

// A client that keeps reading a download, at 160 KiB/s, finishes it while
// another user keeps 72 downloads going at 640 KiB/s each: beyond the bound,
// the slow downloads shed are those of the client that holds the most, its
// slowest first, and never its last. Here that client is the reader, with
// two more downloads that never move, one either side of the one it reads.
// It pauses while the other user opens its downloads: over those seconds it
// is as slow as the stalled ones, but further on, and is kept.
TEST_F(DistributionServerTest, AReaderFinishesItsDownloadWhateverAnotherUserOpens) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs connections of another uid";
  const std::string bundle = largeBundle(size_t{1} << 20);
  ASSERT_FALSE(bundle.empty());
  const int port = start(bundle);
  ASSERT_GT(port, 0);
  std::ifstream zip(work_ / "Quillo.zip", std::ios::binary);
  const std::string package((std::istreambuf_iterator<char>(zip)), std::istreambuf_iterator<char>());
  const std::string request = "GET /pkg/Quillo.zip HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const Clients before(port, 1, request, 2048);
  Reader reader(port, request);
  const Clients after(port, 1, request, 2048);
  ASSERT_TRUE(reader.connected());
  for (int taken = 0; taken < 32; ++taken) ASSERT_TRUE(reader.take(8 * 1024, package));
  std::this_thread::sleep_for(2500ms);  // The pause: two whole rating windows.
  std::atomic<int> going = 0;
  // Sockets take the uid of the thread that makes them (its file-system uid).
  std::jthread other([&](const std::stop_token& stop) {
    (void)::setfsuid(65534);
    std::vector<int> fds(72, -1);
    std::vector<char> buffer(32 * 1024);
    while (!stop.stop_requested()) {
      int open = 0;
      for (int& fd : fds) {
        if (fd < 0 && (fd = connectTo(port)) >= 0 && !sendAll(fd, request)) {
          ::close(fd);
          fd = -1;
        }
        if (fd < 0) continue;
        ++open;
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN)) {
          ::close(fd);
          fd = -1;
        }
      }
      going = open;
      std::this_thread::sleep_for(50ms);
    }
    for (const int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  });
  ASSERT_TRUE(whileWaiting([&] { return going == 72; }, [] {}));
  EXPECT_TRUE(whileWaiting([&] { return before.reset() && after.reset(); }, [] {}))
      << "the reader's stalled downloads were not shed";
  // After a pause the kernel may hold the reopened window until its next probe.
  reader.waitUpTo(30);
  while (reader.take(8 * 1024, package)) std::this_thread::sleep_for(50ms);
  other.request_stop();
  other.join();
  EXPECT_TRUE(reader.whole(package)) << "the download was cut: " << reader.ending();
}

}  // namespace
