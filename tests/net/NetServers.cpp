/*
 * Starts and stops the helper processes the network tests run against: nginx, a Python fault
 * server and tinyproxy, each on a loopback port with its files in its own folder (FDir).
 * ChildProcess spawns a program with stdin from /dev/null, stderr appended to a log, and stdout
 * going either to that log or to a pipe the parent reads. Running reaps the child, and Stop
 * signals it and kills it outright if it lingers. nginx and tinyproxy pick a free port, write a
 * config, spawn, and wait until the port connects, retrying up to kStartAttempts times. The fault
 * server instead prints its port on its first stdout line. Every Start returns false with a reason
 * in why.
 */
#include "NetServers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace korvtest {

namespace {

constexpr int kStartAttempts = 5;
constexpr int kReadyTimeoutMs = 10000;

// Binding port 0 lets the kernel choose a free port. The socket is closed again, so the port may
// be taken before the server binds it, which is why starts retry. Returns 0 on failure.
int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

bool CanConnect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Ready when the port accepts connections; gives up early when the child has ended (its
// port was taken, or its configuration was refused).
bool WaitUntilReady(ChildProcess& child, const std::vector<int>& ports)
{
    // Polls every 20 ms for up to 10 s; every listed port must accept before the child counts as
    // ready.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        bool all = true;
        for (int port : ports)
            all = all && CanConnect(port);
        if (all)
            return true;
        if (!child.Running())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string ReadIfExists(const std::string& path)
{
    // An empty string when the file is missing or unreadable, so the failure reason can still be
    // built.
    return ::access(path.c_str(), R_OK) == 0 ? ReadFileText(path) : std::string();
}

}  // namespace

void ClearProxyEnvironment()
{
    // Removes every proxy variable in both cases, so a fetch sees no proxy unless a test sets one.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
        ::unsetenv(name);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logFile, bool pipeStdout)
{
    int pipeFds[2] = {-1, -1};
    // If the pipe cannot be made, the constructor returns without spawning anything. Close-on-exec
    // keeps the pipe's own descriptors out of the child, which gets the write end only as its fd
    // 1.
    if (pipeStdout && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (pipeStdout)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH for args[0]; FPid is set only when the spawn succeeds.
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
        FPid = pid;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so a read sees end-of-file once the child exits.
    if (pipeStdout) {
        ::close(pipeFds[1]);
        FStdout = pipeFds[0];
    }
}

ChildProcess::~ChildProcess()
{
    Stop(SIGTERM);
    if (FStdout >= 0)
        ::close(FStdout);
}

bool ChildProcess::Running()
{
    // Reaps without blocking. Once reaped, FPid becomes -1, so later Running and Stop calls do
    // nothing.
    if (FPid <= 0)
        return false;
    int status = 0;
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        return false;
    }
    return true;
}

std::string ChildProcess::ReadLine(int timeoutMs)
{
    std::string line;
    // One deadline covers the whole line. Bytes are read one at a time. On timeout or end-of-file
    // the partial line is dropped and an empty string is returned.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (FStdout >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p {FStdout, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return std::string();
        char c = 0;
        if (::read(FStdout, &c, 1) != 1)
            return std::string();
        if (c == '\n')
            return line;
        line += c;
    }
    return line;
}

void ChildProcess::Stop(int signal)
{
    if (FPid <= 0)
        return;
    ::kill(FPid, signal);
    // Give it a few seconds to end cleanly (nginx takes its workers down), then insist.
    for (int i = 0; i < 250; ++i) {
        int status = 0;
        if (::waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
    FPid = -1;
}

bool WaitForPort(int port, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Unlike WaitUntilReady, this watches no child, so it always waits until the deadline if
    // nothing listens.
    while (!CanConnect(port)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// ---------------------------------------------------------------------------------------

NginxServer::NginxServer()
{
    // The www/quenmoor/data tree matches BaseUrl's path, and tmp holds nginx's temporary paths
    // named in the config.
    Run("mkdir -p " + ShellQuote(FDir / "www/quenmoor/data") + " " + ShellQuote(FDir / "tmp"));
}

NginxServer::~NginxServer() = default;

std::string NginxServer::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(FPort) + "/quenmoor/data/";
}

bool NginxServer::Start(std::string& why)
{
    const std::string nginx = "/usr/sbin/nginx";
    if (::access(nginx.c_str(), X_OK) != 0) {
        why = "nginx is not installed (" + nginx + ")";
        return false;
    }
    // A self-signed certificate for the HTTPS listener, when openssl is at hand.
    const std::string cert = FDir / "cert.pem";
    const std::string key = FDir / "key.pem";
    // HTTPS is set up only when openssl is present and makes the certificate; otherwise FTlsPort
    // stays 0 and the HTTPS test skips.
    const bool tls = HaveTool("openssl") &&
        Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
            " -keyout " + ShellQuote(key) + " -out " + ShellQuote(cert) + " >/dev/null 2>&1") == 0;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        FPort = FreeLoopbackPort();
        FTlsPort = tls ? FreeLoopbackPort() : 0;
        const std::string d = FDir.Path();
        std::string conf;
        // As root nginx would hand its workers to "nobody", who can't read a private
        // temporary folder; keep them as the user running the test.
        if (::geteuid() == 0)
            conf += "user root;\n";
        // Every log, pid and temporary path lies inside d. "daemon off;" on the command line keeps
        // nginx in the foreground, so the spawned process is the one Stop signals.
        conf += "worker_processes 1;\n"
                "error_log " + d + "/error.log;\n"
                "pid " + d + "/nginx.pid;\n"
                "events { worker_connections 64; }\n"
                "http {\n"
                "  access_log " + d + "/access.log;\n"
                "  client_body_temp_path " + d + "/tmp/body;\n"
                "  proxy_temp_path " + d + "/tmp/proxy;\n"
                "  fastcgi_temp_path " + d + "/tmp/fastcgi;\n"
                "  uwsgi_temp_path " + d + "/tmp/uwsgi;\n"
                "  scgi_temp_path " + d + "/tmp/scgi;\n"
                "  types { text/plain txt; application/zip zip; }\n"
                "  default_type application/octet-stream;\n"
                "  sendfile on;\n"
                "  server {\n"
                "    listen 127.0.0.1:" + std::to_string(FPort) + ";\n";
        if (tls)
            conf += "    listen 127.0.0.1:" + std::to_string(FTlsPort) + " ssl;\n"
                    "    ssl_certificate " + cert + ";\n"
                    "    ssl_certificate_key " + key + ";\n";
        conf += "    root " + d + "/www;\n"
                "  }\n"
                "}\n";
        WriteFileText(FDir / "nginx.conf", conf);
        FProcess = std::make_unique<ChildProcess>(
            std::vector<std::string>{nginx, "-p", d, "-c", d + "/nginx.conf", "-g", "daemon off;"},
            FDir / "stderr.log", false);
        std::vector<int> ports{FPort};
        if (tls)
            ports.push_back(FTlsPort);
        if (FProcess->Started() && WaitUntilReady(*FProcess, ports))
            return true;
        // Stops the failed child before the next attempt tries new ports.
        FProcess.reset();
    }
    why = "nginx did not start: " + ReadIfExists(FDir / "stderr.log");
    return false;
}

// ---------------------------------------------------------------------------------------

FaultServer::~FaultServer()
{
    // SIGKILL, since a polite stop could wait on threads that are sleeping; the ChildProcess
    // destructor then finds nothing left to stop.
    if (FProcess)
        FProcess->Stop(SIGKILL);  // its threads sleep in stalled responses
}

bool FaultServer::Start(std::string& why)
{
    if (!HaveTool("python3")) {
        why = "python3 is not installed";
        return false;
    }
    FProcess = std::make_unique<ChildProcess>(
        std::vector<std::string>{"python3", KORV_NET_TEST_DIR "/fault_server.py"}, FDir / "stderr.log", true);
    // The server's first stdout line is its port; a timeout or non-number gives 0 and the start
    // fails.
    FPort = std::atoi(FProcess->ReadLine(kReadyTimeoutMs).c_str());
    if (FPort > 0 && WaitForPort(FPort, kReadyTimeoutMs))
        return true;
    why = "the fault server did not start: " + ReadIfExists(FDir / "stderr.log");
    return false;
}

std::string FaultServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(FPort) + path;
}

// ---------------------------------------------------------------------------------------

TinyProxy::~TinyProxy() = default;

std::string TinyProxy::Log() const
{
    return ReadIfExists(FDir / "tinyproxy.log");
}

bool TinyProxy::Start(std::string& why)
{
    const std::string tinyproxy = "/usr/bin/tinyproxy";
    if (::access(tinyproxy.c_str(), X_OK) != 0) {
        why = "tinyproxy is not installed (" + tinyproxy + ")";
        return false;
    }
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        FPort = FreeLoopbackPort();
        // Listen and Allow keep the proxy on loopback; the log file is what Log() reads back for
        // the proxy test's request count.
        WriteFileText(FDir / "tinyproxy.conf",
                      "Port " + std::to_string(FPort) + "\n"
                      "Listen 127.0.0.1\n"
                      "Timeout 30\n"
                      "LogFile \"" + (FDir / "tinyproxy.log") + "\"\n"
                      "LogLevel Connect\n"
                      "PidFile \"" + (FDir / "tinyproxy.pid") + "\"\n"
                      "MaxClients 8\n"
                      "Allow 127.0.0.1\n");
        // "-d" keeps tinyproxy in the foreground so the spawned process is the proxy itself.
        FProcess = std::make_unique<ChildProcess>(
            std::vector<std::string>{tinyproxy, "-d", "-c", FDir / "tinyproxy.conf"}, FDir / "stderr.log", false);
        if (FProcess->Started() && WaitUntilReady(*FProcess, {FPort}))
            return true;
        FProcess.reset();
    }
    why = "tinyproxy did not start: " + ReadIfExists(FDir / "stderr.log");
    return false;
}

}  // namespace korvtest
