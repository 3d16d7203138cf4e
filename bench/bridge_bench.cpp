// The read-back bridge's round trip against a peer thread that answers at once, and the bare
// round trip it is measured against.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "benches.h"
#include "osc/osc.h"
#include "peer.h"
#include "readback/bridge.h"

namespace tessaly::bench {
namespace {

// The anchor: one datagram to the bare peer, its file write noticed through inotify (a blocking
// wait on the descriptor, no extra thread), the file read and checked.
class BareClient {
 public:
  // Watches the folder, not the file, so the answer file need not exist yet. The event fires when
  // a writer closes the file, not at each write. A descriptor that cannot be set up ends as -1,
  // which ok() reports.
  BareClient(const std::string& dir, int port) : path_(dir + "/answer.txt") {
    inotify_ = ::inotify_init1(IN_CLOEXEC);
    if (inotify_ >= 0 && ::inotify_add_watch(inotify_, dir.c_str(), IN_CLOSE_WRITE) < 0) {
      ::close(inotify_);
      inotify_ = -1;
    }
    sock_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Connecting a UDP socket sends nothing; it fixes the destination, so that RoundTrip can use
    // plain send.
    if (sock_ >= 0 && ::connect(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(sock_);
      sock_ = -1;
    }
  }
  ~BareClient() {
    if (inotify_ >= 0) ::close(inotify_);
    if (sock_ >= 0) ::close(sock_);
  }
  BareClient(const BareClient&) = delete;
  BareClient& operator=(const BareClient&) = delete;

  bool ok() const { return inotify_ >= 0 && sock_ >= 0; }

  // Milliseconds for one round trip, or nullopt when no matching answer came within a second.
  std::optional<double> RoundTrip() {
    // Each trip sends a new number, so a late answer to an earlier trip cannot be taken for this
    // one.
    const std::string payload = std::to_string(++seq_);
    const Clock::time_point start = Clock::now();
    if (::send(sock_, payload.data(), payload.size(), 0) < 0) return std::nullopt;
    // Room for at least 16 events with the longest possible name, aligned so that the bytes can be
    // read as inotify_event.
    alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
      pollfd fd{inotify_, POLLIN, 0};
      // The second is counted from the start of the trip, so unrelated events cannot stretch it:
      // after 300 ms of them, poll waits at most 700 more.
      const int remaining = 1000 - static_cast<int>(Millis(start, Clock::now()));
      if (remaining <= 0 || ::poll(&fd, 1, remaining) <= 0) return std::nullopt;
      const ssize_t n = ::read(inotify_, buf, sizeof buf);
      if (n <= 0) continue;
      bool ours = false;
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        // Events vary in length: ev->len counts the name with its padding, and is added to the
        // fixed header to reach the next one.
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        if (ev->len != 0 && std::strcmp(ev->name, "answer.txt") == 0) ours = true;
      }
      if (!ours) continue;
      // An event alone is not enough: when the text is not this trip's number, the loop waits for
      // another event within the same second.
      if (std::optional<std::string> text = readSmall(path_); text && *text == payload) {
        return Millis(start, Clock::now());
      }
    }
  }

 private:
  std::string path_;
  int inotify_ = -1;
  int sock_ = -1;
  uint64_t seq_ = 0;
};

// One bridge with a folder and peer of its own, and the samples and failures gathered over
// successive runs. Members are destroyed in reverse order, so the bridge goes before the peer it
// talks to.
struct BridgeUnderTest {
  std::string dir;
  std::unique_ptr<InstantPeer> peer;
  std::unique_ptr<readback::Bridge> bridge;
  std::vector<double> samples;
  int failures = 0;

  // The bridge finds the shared folder through MA3_SHARED_DIR on each query: set it first.
  void selectEnv() const { SetEnv("MA3_SHARED_DIR", dir); }

  // Makes n queries one after another. A failed query is counted even when keep is false, and it
  // adds no sample, so a timeout shows in the notes and not in the median.
  void run(int n, bool keep) {
    // Both bridges share the one variable and take turns, so it is set again on each run, before
    // the clock starts.
    selectEnv();
    for (int i = 0; i < n; ++i) {
      const Clock::time_point start = Clock::now();
      core::Result<readback::Response> r = bridge->Ask("ping", {}, 1000);
      const double ms = Millis(start, Clock::now());
      if (!r || !r->OK || r->Data.value("pong", false) != true) {
        ++failures;
        continue;
      }
      if (keep) samples.push_back(ms);
    }
  }
};

}  // namespace

void BridgeBench(const Options& opt, Report& out) {
  TempDir tmp("tessaly-bench-bridge-");
  const std::string notifyDir = tmp.path() + "/notify", pollDir = tmp.path() + "/poll",
                    bareDir = tmp.path() + "/bare";
  // Separate folders keep the answers of one peer from waking the watcher of another.
  for (const auto& d : {notifyDir, pollDir, bareDir}) ::mkdir(d.c_str(), 0755);

  // Both poll every 10 ms; only the first has the file-change watcher.
  auto make = [](const std::string& dir, bool watch) {
    auto b = std::make_unique<BridgeUnderTest>();
    b->dir = dir;
    // The peer comes first because the sender needs its port.
    b->peer = std::make_unique<InstantPeer>(dir, InstantPeer::Console);
    b->bridge = readback::NewBridge(
        osc::NewSender(osc::Config{"127.0.0.1", b->peer->port(), "/cmd"}), kPeerTrigger,
        readback::Options{.pollMs = 10, .watch = watch});
    // Warmup must find this bridge's folder. The second call of make leaves the variable on the
    // polling folder, which run corrects before it asks anything.
    b->selectEnv();
    (void)b->bridge->Warmup();
    return b;
  };
  std::unique_ptr<BridgeUnderTest> notify = make(notifyDir, true);
  std::unique_ptr<BridgeUnderTest> polling = make(pollDir, false);
  InstantPeer barePeer(bareDir, InstantPeer::Bare);
  BareClient bare(bareDir, barePeer.port());

  if (!notify->peer->ok() || !polling->peer->ok() || !barePeer.ok() || !bare.ok()) {
    out.notes.push_back("bridge: could not set up the loopback peers or inotify; not measured");
    out.rows.push_back(
        {"bridge round trip: NOT MEASURED (set-up failed)", "-", "-", "-", "<= 1 ms", "NO"});
    return;
  }
  if (!notify->bridge->Watching()) {
    out.notes.push_back("bridge: the notifier bridge has no watcher (inotify unavailable?)");
  }
  if (polling->bridge->Watching()) {
    out.notes.push_back("bridge: the polling bridge made a watcher although its options say none");
  }

  // The kinds alternate sample by sample, so that a busy stretch of the shared machine (a woken
  // thread then often waits for the next scheduler tick) falls on all of them alike.
  const int pairs = 1000 * opt.scale;
  std::vector<double> bareSamples;
  int bareFailures = 0;
  // These first trips are discarded, so start-up costs stay out of the medians. Failures of the
  // two bridges still count here, those of the bare client do not.
  notify->run(20, false);
  polling->run(5, false);
  for (int i = 0; i < 20; ++i) (void)bare.RoundTrip();
  for (int i = 0; i < pairs; ++i) {
    if (std::optional<double> ms = bare.RoundTrip()) {
      bareSamples.push_back(*ms);
    } else {
      ++bareFailures;
    }
    notify->run(1, true);
    // Polling is sampled on every tenth pass only, as a trip may last a whole polling interval.
    // With scale 1 and no failures that gives 1000 bare, 1000 notifier and 100 polling samples.
    if (i % 10 == 9) polling->run(1, true);
  }
  notify->bridge->Close();
  polling->bridge->Close();
  // No bridge asks anything after this point, so the variable that named their folders can go.
  SetEnv("MA3_SHARED_DIR", std::nullopt);

  // A median is 0 when no trip succeeded. The checks for n > 0 below keep such a run from passing
  // as "<= 1 ms".
  const double n = Median(notify->samples), p = Median(polling->samples), b = Median(bareSamples);
  const std::string count = std::to_string(notify->samples.size());
  out.rows.push_back({"bridge round trip, instant peer, notifier on, ms (median of " + count + ")",
                      Fixed(n, 3), "-", "-", "<= 1 ms", Met(n > 0 && n <= 1.0)});
  // The notifier's median is the measured value in all three rows; only the anchor changes. With n
  // = 0.4 and p = 5.0 the ratio is "0.080x", which meets the target.
  out.rows.push_back({"  vs polling alone at 10 ms (no watcher), ms (median of " +
                          std::to_string(polling->samples.size()) + ")",
                      Fixed(n, 3), Fixed(p, 3), Ratio(n, p, 3), "<= 0.1x",
                      Met(n > 0 && p > 0 && n / p <= 0.1)});
  out.rows.push_back({"  vs bare UDP + file + inotify + read round trip, ms (median of " +
                          std::to_string(bareSamples.size()) + ")",
                      Fixed(n, 3), Fixed(b, 3), Ratio(n, b, 2), "<= 2x",
                      Met(n > 0 && b > 0 && n / b <= 2.0)});
  // The anchor 0 stands for none: BenchLine then writes "-" for both anchor and ratio, and the
  // target without an "x" bounds the milliseconds.
  out.bench.push_back(BenchLine("bridge_round_trip_ms", n, 0, 3, "<=1"));
  out.bench.push_back(BenchLine("bridge_vs_polling", n, p, 3, "<=0.1x"));
  out.bench.push_back(BenchLine("bridge_vs_bare", n, b, 3, "<=2x"));
  // Takes a copy, so sorting leaves the samples in the order they were measured. The index is
  // rounded down: with 1000 samples and q = .9, 0.9 * 999 = 899.1 picks element 899. Testing for
  // empty first keeps size() - 1 from wrapping around.
  auto pct = [](std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[static_cast<size_t>(q * (v.size() - 1))];
  };
  // The spread shows how much of the median a busy machine's scheduler decided.
  out.notes.push_back(
      "bridge: 10th/90th percentiles, ms: notifier " + Fixed(pct(notify->samples, .1), 3) + "/" +
      Fixed(pct(notify->samples, .9), 3) + ", bare " + Fixed(pct(bareSamples, .1), 3) + "/" +
      Fixed(pct(bareSamples, .9), 3) + ", polling " + Fixed(pct(polling->samples, .1), 3) + "/" +
      Fixed(pct(polling->samples, .9), 3));
  // Write failures seen by the peers are added to the test, so the note appears even when each
  // client got its answers.
  const int peerFailures =
      notify->peer->failures() + polling->peer->failures() + barePeer.failures();
  if (notify->failures + polling->failures + bareFailures + peerFailures > 0) {
    out.notes.push_back("bridge: failed round trips: notifier " + std::to_string(notify->failures) +
                        ", polling " + std::to_string(polling->failures) + ", bare " +
                        std::to_string(bareFailures) + "; peer write failures " +
                        std::to_string(peerFailures));
  }
}

}  // namespace tessaly::bench
