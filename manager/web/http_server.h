// The Manager's HTTP server: listens on its port (IPv4) with one listening socket, on which a pool of
// threads (one per processor) waits in accept(); each serves the connection it accepted. Holds the
// accounts, the device, the handlers and the access log.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "manager/web/access_log.h"
#include "manager/web/accounts.h"
#include "manager/web/handler.h"
#include "manager/web/socket_owner.h"
#include "manager/web/web_settings.h"

class KernelDevice;

// Limits that protect the server from any client on the network; checked before any credential. Whether a
// client is local (and, when not, whether remote access is blocked) is decided when it is accepted.
struct HttpServerLimits {
  size_t max_head_bytes = 16 * 1024;                      // a longer head gets 400
  std::chrono::milliseconds first_byte_timeout{5000};     // the head's first byte must arrive within this
  std::chrono::milliseconds head_timeout{15000};          // the whole head must arrive within this
  int max_connections = 64;                               // further connections are closed at once
  int local_only_connections = 8;                         // of these, slots that only local clients take
  int max_connections_per_peer = 8;                       // connections at once from one remote address
  int listen_backlog = 128;
  std::chrono::milliseconds send_stall_timeout{300000};   // a send without progress this long ends it
  std::chrono::milliseconds drain_timeout{2000};          // reading unread request bytes before closing
  size_t drain_max_bytes = 1 << 20;
};

struct HttpServerOptions {
  HttpServerLimits limits;
  std::string listen_address = "0.0.0.0";
  WebIdentity identity;
  // The edition's settings (Skr_BlockRemote, Skr_LogLocal, Skr_LogRemote, Skr_LogPages, Gen_AppDataDir);
  // not owned, must outlive the server. Null reads as a missing settings key.
  WebSettings* settings = nullptr;
  // The access log file; empty writes no log.
  std::string access_log_path;
  // The clock of the Date, Last-Modified and log times; null is the system clock.
  std::function<std::time_t()> clock;
  // Where failures that cannot reach the client are reported; null writes them to standard error.
  std::function<void(const std::string&)> error_log;
  // The user that owns the client's socket of a connection from this machine (`peer` the client's
  // address, `local` the server's end), nullopt when unknown; null is LoopbackPeerOwner. A client counts
  // as local only when it is on this machine and its socket belongs to the server's own user.
  std::function<std::optional<uint32_t>(const sockaddr_in& peer, const sockaddr_in& local)> peer_owner;
};

class HttpServer {
 public:
  explicit HttpServer(KernelDevice* device, HttpServerOptions options = {});
  // Stops listening, ends the open connections and waits for their threads.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Appends a handler; the server owns it. Call before Start.
  Handler& AddHandler(std::unique_ptr<Handler> handler);
  // Reloads the accounts and listens on the port (1 to 65535). False when the port is refused or taken.
  bool Start(int port);
  // The same on a port the system chooses (tests, benchmarks); returns the port, 0 on failure.
  int StartOnAnyPort();
  // Closes the listener; open connections run to their end. Start may follow.
  void Shutdown();

  // The handler with the longest matching prefix (the earlier on a tie); throws HttpException 404.
  Handler& FindHandler(const HttpRequest& request) const;

  KernelDevice* Device() const { return device_; }
  // The port of the last Start (listening or not).
  int Port() const { return port_; }
  // Whether the server listens now.
  bool Listening() const;
  // The access log the connections write (its Clear is the one to use: it shares their lock); null
  // when the server keeps none.
  AccessLog* AccessLogFile() const { return access_log_.get(); }
  const HttpServerOptions& Options() const { return options_; }
  std::time_t Now() const;
  // The accounts as loaded by the last Start; an immutable snapshot.
  std::shared_ptr<const AccountList> Accounts() const;
  // Whether the last Start refused the accounts file (see ReadAccountsFileChecked): no remote access then.
  bool AccountsRefused() const;
  // Reads a setting as a number; 0 when absent.
  uint32_t ReadSetting(const char* name) const;
  // Reads settings as numbers (values[i] for names[i], 0 when absent) with one look at the settings.
  void ReadSettings(std::initializer_list<const char*> names, uint32_t* values) const;
  // Appends an access log entry when the page filter allows it (`log_pages`: Skr_LogPages); never throws.
  void WriteAccessLogEntry(const std::string& peer, const HttpRequest& request, const std::string& user,
                           bool log_pages);
  void ReportError(const std::string& text) const;
  // Connections being served now.
  int ActiveConnections() const;
  // The failed logins of remote clients, by address.
  LoginThrottle& Logins() { return logins_; }

 private:
  friend class Connection;

  // An accepted connection: the client's address, the server's end (port 0 when unknown), whether the
  // client is local, whether it is refused (a remote client while remote access is blocked).
  struct Accepted {
    int socket = -1;
    std::string peer;
    std::string local_address;
    int local_port = 0;
    bool local = false;
    bool blocked = false;
  };

  bool Listen(int port);
  // Starts a thread that accepts; it was counted in threads_ and acceptors_. False when none could start.
  bool StartAcceptor();
  // A thread's life: accept a connection, serve it, accept again; ends when the listener closes, or when
  // enough threads wait in accept() as it finishes serving.
  void AcceptAndServe();
  // The watcher's life: starts a thread when no thread has been in accept() for a while.
  void WatchListener();
  // Called by a connection before it waits on its client: when no thread is left in accept(), one starts,
  // so that no connection waits for a client's pace.
  void CoverBeforeWait();
  // Called by a thread that left the listener without a thread in accept().
  void ListenerUncovered();
  // `bound`: the listener's address and port.
  Accepted Classify(int socket, const sockaddr_in& peer, const sockaddr_in& bound, LoopbackPeerOwners& owners) const;
  // The connection a thread serves, for the destructor, which shuts it down.
  struct Serving {
    std::mutex mutex;
    int socket = -1;
  };
  // Counts a connection in (its thread's `serving`), or refuses it (false).
  bool RegisterConnection(const Accepted& accepted, Serving& serving);
  // Counts a connection out; its socket is closed after.
  void ConnectionEnded(const Accepted& accepted, Serving& serving);

  KernelDevice* device_;
  HttpServerOptions options_;
  std::vector<std::unique_ptr<Handler>> handlers_;
  std::unique_ptr<AccessLog> access_log_;
  int port_ = 0;

  const uint32_t uid_;

  mutable std::mutex accounts_mutex_;
  std::shared_ptr<const AccountList> accounts_;
  bool accounts_refused_ = false;
  LoginThrottle logins_;

  // Start and Shutdown, one at a time.
  std::mutex listener_mutex_;

  // Threads block in accept() on the listening socket themselves and serve what they accept, so that no
  // connection is handed from thread to thread: a connection waits only while every thread serves. A
  // thread whose connection ended accepts again, unless pool_size_ threads wait in accept() already:
  // then it ends. A connection about to wait on its client starts another thread when none is left in
  // accept(); the watcher does so for a listener left without one for kCoverDelay (its threads serve
  // long requests). Shutdown shuts the socket down, which wakes every accept(), and closes it once no
  // thread is left in accept(). A local client's connection takes no lock shared by the threads.
  mutable std::mutex connections_mutex_;
  std::condition_variable connections_done_;
  int listen_socket_ = -1;                         // -1: not listening
  sockaddr_in bound_{};                            // its address and port
  std::atomic<uint64_t> generation_{0};            // changes with listen_socket_
  std::atomic<int> pool_size_{1};                  // threads kept waiting in accept()
  std::atomic<int> acceptors_{0};                  // threads in (or on their way into) accept()
  std::atomic<uint64_t> entries_{0};               // how often a thread went back into accept()
  int threads_ = 0;
  std::atomic<bool> watching_{false};              // the watcher thread runs (counted in threads_)
  std::atomic<bool> watcher_idle_{false};          // it waits without a deadline: an uncovered listener wakes it
  std::condition_variable watch_;
  std::set<Serving*> serving_;                     // of every thread
  std::atomic<int> open_connections_{0};
  std::map<std::string, int> remote_per_peer_;     // remote connections by client address
  int remote_connections_ = 0;
  std::atomic<bool> stopping_{false};
};
