// Real servers on 127.0.0.1 for the fetcher's tests: nginx with a configuration of its own,
// a small fault server, and tinyproxy. Each runs from a temporary folder on a free port and
// is stopped when its object goes away. Start() says why a server could not run (for
// example a missing binary) so a test can skip with that reason.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "TestSupport.h"

namespace korvtest {

// Removes the proxy variables of the environment, so loopback traffic goes direct unless a
// test sets a proxy itself.
void ClearProxyEnvironment();

// A child process started with posix_spawn; its standard output goes to a pipe (read with
// ReadLine) or to a file, its standard error to a file.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& logFile, bool pipeStdout);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return FPid > 0; }
    bool Running();
    // One line of the child's standard output, or "" after the timeout or at its end.
    std::string ReadLine(int timeoutMs);
    // Sends the signal and waits for the child to end.
    void Stop(int signal);

private:
    pid_t FPid = -1;
    int FStdout = -1;
};

// Connecting to the port succeeds within the time (the server is ready).
bool WaitForPort(int port, int timeoutMs);

class NginxServer {
public:
    NginxServer();
    ~NginxServer();
    // False, with the reason, when nginx is missing or does not come up.
    bool Start(std::string& why);
    int Port() const { return FPort; }
    // The folder served as /quenmoor/data/.
    std::string DataDir() const { return FDir / "www/quenmoor/data"; }
    // http://127.0.0.1:PORT/quenmoor/data/
    std::string BaseUrl() const;
    // HTTPS listener with a self-signed certificate, or 0 when none could be made.
    int TlsPort() const { return FTlsPort; }
    std::string AccessLog() const { return FDir / "access.log"; }

private:
    TempDir FDir;
    int FPort = 0;
    int FTlsPort = 0;
    std::unique_ptr<ChildProcess> FProcess;
};

// fault_server.py: a server that misbehaves in the ways its paths name.
class FaultServer {
public:
    ~FaultServer();
    bool Start(std::string& why);
    int Port() const { return FPort; }
    std::string Url(const std::string& path) const;

private:
    TempDir FDir;
    int FPort = 0;
    std::unique_ptr<ChildProcess> FProcess;
};

class TinyProxy {
public:
    ~TinyProxy();
    bool Start(std::string& why);
    int Port() const { return FPort; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort); }
    std::string Log() const;

private:
    TempDir FDir;
    int FPort = 0;
    std::unique_ptr<ChildProcess> FProcess;
};

}  // namespace korvtest
