// DaemonConnection against the real orvikd in a home folder of its own.
#include "app/OrvikClient/Sources/daemon_connection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTest>
#include <cstring>
#include <optional>

#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Tests/test_home.h"

using corvane::orvikclient::AppVersion;
using corvane::orvikclient::DaemonConnection;
using orvikclient_test::TestHome;
namespace v1 = corvane::v1;

namespace {

// A socket that takes connections and never answers: calls on it wait.
class SilentSocket {
 public:
  explicit SilentSocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && listen(fd_, 16) == 0;
  }
  ~SilentSocket() {
    close(fd_);
    unlink(path_.c_str());
  }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
};

struct HelloOutcome {
  grpc::Status status;
  v1::HelloResponse reply;
};

// Hello on conn, waited for on the event loop.
std::optional<HelloOutcome> Hello(DaemonConnection& conn, QObject* receiver, std::chrono::milliseconds timeout) {
  std::optional<HelloOutcome> outcome;
  conn.Hello(timeout, receiver,
             [&](const grpc::Status& s, v1::HelloResponse r) { outcome = HelloOutcome{s, std::move(r)}; });
  if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 60000)) return std::nullopt;
  return outcome;
}

}  // namespace

class DaemonConnectionTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The daemon of the same build answers with the app's own version.
  void HelloReachesTheDaemon() {
    TestHome home;
    TestHome::Ran start = home.Orvik({"daemon", "start", "--json"});
    QCOMPARE(start.code, 0);
    auto conn = DaemonConnection::Open(home.Socket(), AppVersion());
    QVERIFY(conn != nullptr);
    auto outcome = Hello(*conn, this, std::chrono::seconds(30));
    QVERIFY(outcome);
    QVERIFY2(outcome->status.ok(), outcome->status.error_message().c_str());
    QCOMPARE(outcome->reply.daemon_version(), AppVersion());
    QCOMPARE(outcome->reply.protocol_major(), 1u);
    QVERIFY(!outcome->reply.epoch().empty());

    // Closed: the next call fails at once, a second Close is harmless.
    conn->Close();
    conn->Close();
    outcome = Hello(*conn, this, std::chrono::seconds(30));
    QVERIFY(outcome);
    QCOMPARE(outcome->status.error_code(), grpc::StatusCode::CANCELLED);
  }

  // The socket path is taken as it is written, also with what a URI would
  // read otherwise: an escape, a query, a fragment, a blank.
  void SocketPathIsTakenLiterally() {
    TestHome home("a%41b?c#d e");
    TestHome::Ran start = home.Orvik({"daemon", "start", "--json"});
    QVERIFY2(start.code == 0, start.err.constData());
    QVERIFY(start.out.contains("a%41b?c#d e"));
    auto conn = DaemonConnection::Open(home.Socket(), AppVersion());
    QVERIFY(conn != nullptr);
    auto outcome = Hello(*conn, this, std::chrono::seconds(30));
    QVERIFY(outcome);
    QVERIFY2(outcome->status.ok(), outcome->status.error_message().c_str());
  }

  // Nothing listens: Hello fails, at the latest when its time-out passes,
  // and never with an empty reply.
  void HelloWithoutDaemonFails() {
    TestHome home;
    auto conn = DaemonConnection::Open(home.Socket(), AppVersion());
    QVERIFY(conn != nullptr);
    auto outcome = Hello(*conn, this, std::chrono::milliseconds(500));
    QVERIFY(outcome);
    QVERIFY(!outcome->status.ok());
  }

  // A call in flight when the connection closes ends with CANCELLED.
  void CloseCancelsCallsInFlight() {
    TestHome home;
    std::string path = (home.Path() + "/silent.sock").toStdString();
    SilentSocket silent(path);
    QVERIFY(silent.ok());
    auto conn = DaemonConnection::Open(path, AppVersion());
    std::optional<grpc::Status> first;
    conn->Hello(std::chrono::seconds(60), this, [&](const grpc::Status& s, v1::HelloResponse) { first = s; });
    conn->Close();
    QVERIFY(QTest::qWaitFor([&] { return first.has_value(); }, 30000));
    QCOMPARE(first->error_code(), grpc::StatusCode::CANCELLED);
  }

  // Dropped without Close: the channel goes, nothing is left running.
  void DropWithoutClose() {
    TestHome home;
    std::string path = (home.Path() + "/silent.sock").toStdString();
    SilentSocket silent(path);
    QVERIFY(silent.ok());
    std::optional<grpc::Status> status;
    {
      auto conn = DaemonConnection::Open(path, AppVersion());
      conn->Hello(std::chrono::seconds(60), this, [&](const grpc::Status& s, v1::HelloResponse) { status = s; });
    }
    QVERIFY(QTest::qWaitFor([&] { return status.has_value(); }, 30000));
    QCOMPARE(status->error_code(), grpc::StatusCode::CANCELLED);
  }
};

QTEST_GUILESS_MAIN(DaemonConnectionTest)
#include "daemon_connection_test.moc"
