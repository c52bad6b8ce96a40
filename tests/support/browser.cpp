// browser.cpp: Chromium's DevTools protocol on --remote-debugging-pipe (JSON messages ended by NUL on the
// descriptors 3 and 4 of the browser), and the PNG and base64 its answers carry.
#include "support/browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <png.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <thread>

// Drives a headless Chromium for tests: it finds the binary, starts it with a pipe in each
// direction, and exchanges JSON messages with it. Browser owns the process and the pipes; a call
// sends a numbered request and reads until the answer with that number comes, storing everything
// else as events. BrowserPage opens one tab and tags its requests with that tab's session, so its
// loads, errors, scripts and pictures are told apart from those of other tabs. Free functions at
// the end decode the base64 and PNG data and measure how varied a picture is.
extern char** environ;

namespace nvburn::testing {

namespace {

using Json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

// A page of the report loads, prints and shoots well within this.
constexpr std::chrono::seconds kAnswerBound{30};

/// Writes all of `bytes` to `fd`, a SIGPIPE of a browser that is gone
/// taken away again instead of ending the test.
bool write_all(int fd, const std::string& bytes) {
  // SIGPIPE is blocked for this thread only, so a write to a closed pipe fails with EPIPE while
  // the signal stays pending. The old mask is saved for the end.
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  std::size_t done = 0;
  // A pipe may take fewer bytes than offered, so the loop goes on from `done`. An interrupted
  // write is repeated; other failures leave the loop with `done` short, which the return value
  // tells.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const timespec none{};
  // Takes the pending SIGPIPE without waiting. This must precede restoring the mask, or the signal
  // would be delivered the moment it is unblocked.
  while (sigtimedwait(&pipe_signal, nullptr, &none) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return done == bytes.size();
}

/// The browser's command line: headless, nothing fetched for itself, a profile of its own.
std::vector<std::string> browser_arguments(const std::string& binary, const TempDir& dir) {
  std::vector<std::string> args{binary, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                "--user-data-dir=" + dir.file("profile"), "--remote-debugging-pipe",
                                "--window-size=1100,900", "about:blank"};
  // Inserted behind the first element, which has to remain the program's path.
  if (::geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");  // Chromium's sandbox refuses root
  return args;
}

// The list points into `texts` and ends with the null that execve expects. It is valid only while
// `texts` is neither changed nor destroyed.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

}  // namespace

std::optional<std::string> chromium_binary() {
  // A binary named by the variable is taken as given, without the check for execute permission
  // made below.
  if (const char* set = std::getenv("NVBURN_CHROMIUM"); set != nullptr && *set != '\0') return std::string(set);
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  // Walks the folders between colons. For "/usr/bin:/bin" the parts are [0, 8) and [9, 13); then
  // `at` is 14, beyond the length 13, and the loop ends. Both names are tried in one folder before
  // the next folder.
  for (std::size_t at = 0; at <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', at), folders.size());
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string candidate = folders.substr(at, end - at) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    at = end + 1;
  }
  return std::nullopt;
}

// Descriptors 3 and 4 of the browser are the pipe's ends, moved above 10
// first, so that neither dup2 closes the other.
std::unique_ptr<Browser> Browser::start(const std::string& binary, const TempDir& dir, std::string& error) {
  int commands[2], answers[2];
  // Close-on-exec keeps the pipe ends out of other programs the test starts, where a stray copy
  // would hold a pipe open and hide its end.
  if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) return error = "no pipe", nullptr;
  const int in = ::fcntl(commands[0], F_DUPFD_CLOEXEC, 10), out = ::fcntl(answers[1], F_DUPFD_CLOEXEC, 10);
  const int log = ::open(dir.file("chromium.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // HOME is replaced by the test's directory, so that the browser does not use the home of whoever
  // runs the test.
  std::vector<std::string> args = browser_arguments(binary, dir), env{"HOME=" + dir.path().string()};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "HOME=", 5) != 0) env.emplace_back(*e);
  // Everything that allocates memory is done before the fork. Between fork and exec the child
  // makes plain system calls only, as another thread of the parent may have held the allocator's
  // lock.
  std::vector<char*> argv = pointers(args), envp = pointers(env);
  std::unique_ptr<Browser> browser(new Browser());
  browser->pid_ = ::fork();
  if (browser->pid_ == 0) {
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDONLY);
    // dup2 leaves the new descriptor without close-on-exec, so 0 to 4 survive the exec and the
    // originals do not. The log is copied to 1 and 2 before 3 and 4 are overwritten, since it may
    // itself sit on one of those numbers.
    if (::dup2(null, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent gives up its copies of the child's ends. Otherwise a browser that died would never
  // show as end of file on the answers pipe.
  for (int fd : {commands[0], answers[1], in, out, log}) ::close(fd);
  // The object takes over the descriptors before the fork is checked, so its destructor closes
  // them on the failing paths as well.
  browser->to_ = commands[1];
  browser->from_ = answers[0];
  if (browser->pid_ < 0) return error = "no fork", nullptr;
  // The first call doubles as the test of the start: a child that failed to exec or quit at once
  // shows up here as an error, reported together with the browser's log.
  if (Json version = browser->call("Browser.getVersion"); version.contains("error"))
    return error = binary + " does not answer on its DevTools pipe: " + version.dump() + "; its log: " +
                   dir.read("chromium.log"), nullptr;
  return browser;
}

Browser::~Browser() {
  // Asks for an orderly end and does not wait for the answer; the message is lost harmlessly if
  // the browser is already gone.
  if (to_ >= 0) write_all(to_, Json{{"id", ++last_id_}, {"method", "Browser.close"}}.dump() + '\0');
  for (int fd : {to_, from_})
    if (fd >= 0) ::close(fd);
  // Without a child there is nothing to wait for, and the kill below would hit the wrong target: a
  // pid of 0 would mean the test's own process group.
  if (pid_ <= 0) return;
  const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
  int status = 0;
  // Polls every 20 ms for up to five seconds, so a browser that hangs cannot hang the test.
  while (::waitpid(pid_, &status, WNOHANG) == 0 && SteadyClock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(-pid_, SIGKILL);  // its group: the browser's own helpers, all started by this test
  ::waitpid(pid_, &status, 0);
}

// Returns the next message ended by NUL, or nothing on timeout, end of file or a failed read. One
// read may bring part of a message or several, so what is left over stays in `buffer_` for the
// next call.
std::optional<Json> Browser::next_message(SteadyClock::time_point deadline) {
  for (;;) {
    if (const std::size_t end = buffer_.find('\0'); end != std::string::npos) {
      Json message = Json::parse(buffer_.substr(0, end), nullptr, false);
      buffer_.erase(0, end + 1);
      return message;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    pollfd ready{.fd = from_, .events = POLLIN, .revents = 0};
    // The remaining time is worked out anew in each round, so a slow trickle of data cannot
    // stretch the deadline.
    if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) return std::nullopt;
    char block[1 << 16];
    const ssize_t got = ::read(from_, block, sizeof block);
    if (got <= 0) return std::nullopt;
    buffer_.append(block, static_cast<std::size_t>(got));
  }
}

// Returns the `result` of the answer, or an object with the key `error` when the browser refuses,
// the pipe fails or no answer comes. Callers therefore check for that key; nothing is thrown for
// these cases.
Json Browser::call(const std::string& method, const Json& params, const std::string& session) {
  const int id = ++last_id_;
  Json message{{"id", id}, {"method", method}, {"params", params}};
  if (!session.empty()) message["sessionId"] = session;
  if (!write_all(to_, message.dump() + '\0')) return {{"error", "the browser's pipe is closed"}};
  const auto deadline = SteadyClock::now() + kAnswerBound;
  while (std::optional<Json> answer = next_message(deadline)) {
    if (answer->contains("id") && (*answer)["id"] == id)
      return answer->contains("error") ? Json{{"error", (*answer)["error"]}} : (*answer)["result"];
    // Events arrive between request and answer. They are kept in order of arrival for wait_event()
    // and errors(), which would otherwise miss them.
    events_.push_back(std::move(*answer));
  }
  return {{"error", method + ": no answer within " + std::to_string(kAnswerBound.count()) + " s"}};
}

bool Browser::wait_event(const std::string& method, const std::string& session) {
  const auto seen = [&](const Json& event) { return event.value("method", "") == method && event.value("sessionId", "") == session; };
  // The stored events are searched first, because the awaited one may have come in while a call
  // was still reading for its answer.
  for (const Json& event : events_)
    if (seen(event)) return true;
  const auto deadline = SteadyClock::now() + kAnswerBound;
  while (std::optional<Json> event = next_message(deadline)) {
    events_.push_back(std::move(*event));
    if (seen(events_.back())) return true;
  }
  return false;
}

BrowserPage::BrowserPage(Browser& browser) : browser_(browser) {
  const Json target = browser_.call("Target.createTarget", {{"url", "about:blank"}});
  // With `flatten`, messages of the tab travel over the same pipe and carry a `sessionId`, which
  // call() adds and the event filters compare.
  const Json attached = browser_.call("Target.attachToTarget", {{"targetId", target.value("targetId", "")}, {"flatten", true}});
  session_ = attached.value("sessionId", "");
  // Chromium sends the events of a domain only after it is enabled, so this comes before any page
  // is loaded.
  for (const char* domain : {"Runtime.enable", "Log.enable", "Page.enable"}) browser_.call(domain, Json::object(), session_);
}

bool BrowserPage::load(const std::string& url) {
  const Json navigated = browser_.call("Page.navigate", {{"url", url}}, session_);
  // A navigation that fails, say for an unreachable address, is still answered with a result; the
  // reason is then in its `errorText`.
  return !navigated.contains("error") && !navigated.contains("errorText") && browser_.wait_event("Page.loadEventFired", session_);
}

// Looks only at events already stored and reads nothing from the pipe. Messages still on their way
// appear after a later call or wait has read them.
std::vector<std::string> BrowserPage::errors() const {
  std::vector<std::string> found;
  for (const Json& event : browser_.events()) {
    if (event.value("sessionId", "") != session_) continue;
    const std::string method = event.value("method", "");
    const Json& params = event.contains("params") ? event["params"] : Json::object();
    if (method == "Runtime.exceptionThrown") found.push_back("exception: " + params.dump());
    if (method == "Runtime.consoleAPICalled" && (params.value("type", "") == "error" || params.value("type", "") == "assert"))
      found.push_back("console." + params.value("type", "") + ": " + params["args"].dump());
    if (method == "Log.entryAdded" && params["entry"].value("level", "") == "error")
      found.push_back(params["entry"].value("source", "") + ": " + params["entry"].value("text", "") + " " +
                      params["entry"].value("url", ""));
  }
  return found;
}

// The value comes back as JSON. An expression without one, such as `undefined`, gives null; a
// script that throws gives an object with `error`.
Json BrowserPage::evaluate(const std::string& expression) {
  const Json result = browser_.call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session_);
  if (result.contains("exceptionDetails") || !result.contains("result")) return {{"error", result}};
  return result["result"].value("value", Json());
}

// The clip is in page coordinates and may lie outside the window. A failed call has no `data`, so
// the result is then an empty string.
std::string BrowserPage::screenshot(double x, double y, double width, double height) {
  const Json shot = browser_.call("Page.captureScreenshot",
                                  {{"format", "png"}, {"captureBeyondViewport", true},
                                   {"clip", {{"x", x}, {"y", y}, {"width", width}, {"height", height}, {"scale", 1}}}},
                                  session_);
  return base64_decode(shot.value("data", ""));
}

std::string BrowserPage::print_pdf() {
  const Json pdf = browser_.call("Page.printToPDF", {{"preferCSSPageSize", true}, {"printBackground", true}}, session_);
  return base64_decode(pdf.value("data", ""));
}

std::optional<Pixels> decode_png(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  // One 32-bit element holds the four bytes of an RGBA pixel. The product is formed in size_t, as
  // two 32-bit factors could overflow.
  Pixels pixels{.width = image.width, .height = image.height, .rgba = std::vector<std::uint32_t>(std::size_t{image.width} * image.height)};
  // A row stride of 0 means rows packed without gaps, which matches the vector's size.
  if (!png_image_finish_read(&image, nullptr, pixels.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return pixels;
}

// Measures how far a picture is from one flat colour. With 90 of 100 pixels white and 10 black,
// `other_share` is 0.1 and `colours` is 2.
PixelSpread pixel_spread(const Pixels& pixels) {
  std::map<std::uint32_t, std::size_t> counts;
  for (std::uint32_t pixel : pixels.rgba) ++counts[pixel];
  std::size_t most = 0;
  for (const auto& [colour, count] : counts) most = std::max(most, count);
  // The floor of 1 avoids a division by zero for a picture without pixels.
  const double all = static_cast<double>(std::max<std::size_t>(pixels.rgba.size(), 1));
  return {.other_share = 1.0 - static_cast<double>(most) / all, .colours = counts.size()};
}

std::string base64_decode(const std::string& text) {
  std::array<int, 256> value{};
  value.fill(-1);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = value[static_cast<unsigned char>(c)];
    if (v < 0) continue;  // padding
    bits = bits << 6 | static_cast<unsigned>(v);
    // Each character adds six bits, and a byte is taken out once eight are there. For "TWFu"
    // `count` goes 6, 12 to 4, 10 to 2, 8 to 0, yielding "Man". Older bits shifted out at the top
    // have been used already, and an incomplete rest at the end is dropped.
    if ((count += 6) >= 8) bytes += static_cast<char>((bits >> (count -= 8)) & 0xFF);
  }
  return bytes;
}

}  // namespace nvburn::testing
