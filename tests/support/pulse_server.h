#pragma once
// A PulseAudio server of a test's own: its own folder, socket and cookie, a Unix socket and
// optionally a loopback TCP port, stopped with the object.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace corvanta::testing {

class PulseServer {
public:
    // `modules`: lines of its start script after the protocol modules ("load-module ...").
    explicit PulseServer(const std::vector<std::string>& modules, bool tcp = false) {
        const std::string d = dir_.path.string();
        for (const char* sub : {"/run", "/state", "/home"}) std::filesystem::create_directories(d + sub);
        write_cookie(d + "/cookie", 'S');
        std::ofstream pa(d + "/start.pa");
        pa << "load-module module-native-protocol-unix socket=" << d << "/native auth-cookie=" << d << "/cookie\n";
        if (tcp) {
            port_ = free_port();
            pa << "load-module module-native-protocol-tcp listen=127.0.0.1 port=" << port_ << " auth-cookie=" << d
               << "/cookie auth-anonymous=0\n";
        }
        for (const auto& m : modules) pa << m << "\n";
        pa.close();

        std::vector<std::string> env = {"HOME=" + d + "/home", "XDG_RUNTIME_DIR=" + d + "/run",
                                        "PULSE_RUNTIME_PATH=" + d + "/run", "PULSE_STATE_PATH=" + d + "/state"};
        if (const char* p = std::getenv("PATH")) env.push_back(std::string("PATH=") + p);
        std::vector<std::string> args = {"pulseaudio",  "--daemonize=no", "--exit-idle-time=-1", "-n",
                                         "-F",          d + "/start.pa",   "--use-pid-file=no",
                                         "--log-target=file:" + d + "/log"};
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (::posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        for (int i = 0; i < 500 && pid_ > 0 && !answers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~PulseServer() { stop(SIGTERM); }
    // Ends the server now (SIGKILL: as a crash would), before the object goes.
    void stop(int signal = SIGKILL) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool started() const { return pid_ > 0 && answers(); }
    std::string unix_address() const { return "unix:" + dir_.path.string() + "/native"; }
    std::string tcp_address() const { return "tcp:127.0.0.1:" + std::to_string(port_); }
    // A cookie file that is not this server's.
    std::string foreign_cookie() const {
        const std::string f = dir_.path.string() + "/foreign-cookie";
        write_cookie(f, 'F');
        return f;
    }
    // Runs pactl against this server; true when it succeeds.
    bool pactl(const std::string& args) const {
        return std::system(("pactl -s " + unix_address() + " " + args + " >/dev/null 2>&1").c_str()) == 0;
    }

private:
    static void write_cookie(const std::string& file, char fill) { std::ofstream(file) << std::string(256, fill); }
    static int free_port() {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        ::close(s);
        return ntohs(a.sin_port);
    }
    // Once the server answers, its start script has run.
    bool answers() const { return pactl("info"); }

    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace corvanta::testing
