// The test side of the simulated supplicant: a child process spoken to over two pipes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "tests/support/sim_wpas.h"
#include "tests/support/text_codec.h"

namespace tavi::test {

// Runs the simulator program as a child process and talks to it in lines of text over two pipes.
// Orders go down one pipe and each waits for its "ack"; reports come up the other, where pump()
// sorts them into commands_. Received commands and control reports share that vector, a leading
// 0x01 byte marking the reports, so that either can arrive while the other is awaited. readUntil()
// takes reports out, and commands() shows only the rest.
SimWpas::SimWpas(Options options) : options_(std::move(options)) { start(); }

SimWpas::SimWpas(Options options, Device device)
    : options_(std::move(options)), device_(std::move(device)) {
    start();
}

SimWpas::~SimWpas() { vanish(); }

void SimWpas::start() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args{TAVI_SIM_WPAS};
    if (options_.udp) args.push_back("--udp");
    if (!options_.uds.empty()) args.insert(args.end(), {"--uds", options_.uds});
    if (!options_.name.empty()) args.insert(args.end(), {"--name", options_.name});
    if (!device_.relaySelf.empty())
        args.insert(args.end(), {"--relay", device_.relaySelf, device_.relayPeer});
    if (!device_.address.empty()) args.insert(args.end(), {"--address", device_.address});
    if (!device_.name.empty()) args.insert(args.end(), {"--device-name", device_.name});
    std::vector<char *> argv;
    // The pointers lead into the strings of args, so args must not change from here until execv.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    // dup2 drops close-on-exec on the copies, so the new program keeps descriptors 0 and 1 while
    // the pipe originals close. _exit leaves without running the exit handlers inherited from the
    // test; a failed exec then shows up as the exception from readUntil.
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    // A killed predecessor may have left half a line here, which would otherwise be glued to the
    // front of "ready" and hide it.
    buffered_.clear();
    readUntil("ready");
}

void SimWpas::pump(int ms) const {
    pollfd p{fromChild_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return;
    char buf[8192];
    ssize_t n = read(fromChild_, buf, sizeof(buf));
    if (n <= 0) return;
    buffered_.append(buf, static_cast<size_t>(n));
    size_t nl;
    // One read may bring several lines or end inside one; the unfinished rest stays in buffered_
    // for the next call.
    while ((nl = buffered_.find('\n')) != std::string::npos) {
        std::string line = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        if (line.rfind("cmd ", 0) == 0)
            commands_.push_back(unhex(line.substr(4)));
        else if (line.rfind("ready", 0) == 0 || line == "ack")
            commands_.push_back("\x01" + line);  // control reports, taken out by readUntil
    }
}

void SimWpas::readUntil(const std::string &word) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        // Looks before it pumps, since an earlier pump() may already have stored the report.
        // Commands met on the way stay in place for commands().
        for (auto it = commands_.begin(); it != commands_.end(); ++it) {
            if (it->rfind("\x01" + word, 0) == 0) {
                commands_.erase(it);
                return;
            }
        }
        if (std::chrono::steady_clock::now() > end)
            throw std::runtime_error("simulated supplicant silent");
        pump(100);
    }
}

void SimWpas::order(const std::string &line) {
    std::string l = line + "\n";
    if (write(toChild_, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
        throw std::runtime_error("write");
    readUntil("ack");
}

void SimWpas::rule(const std::string &prefix, int count, const std::vector<std::string> &answers) {
    std::string list;
    // "-" goes over bare to mean no datagram, everything else as hex: {"OK", "-"} becomes
    // hex("OK") followed by ",-".
    for (const auto &a : answers) list += (list.empty() ? "" : ",") + (a == "-" ? a : hex(a));
    order("rule " + hex(prefix) + " " + std::to_string(count) + " " + list);
}

void SimWpas::follow(const std::string &prefix, int count, const std::vector<std::string> &events) {
    std::string list;
    for (const auto &e : events) list += (list.empty() ? "" : ",") + hex(e);
    order("on " + hex(prefix) + " " + std::to_string(count) + " " + list);
}

void SimWpas::event(const std::string &text) { order("event " + hex(text)); }

std::vector<std::string> SimWpas::commands() const {
    pump(0);
    std::vector<std::string> out;
    for (const auto &c : commands_)
        if (c.empty() || c[0] != '\x01') out.push_back(c);
    return out;
}

bool SimWpas::waitCommands(size_t n, int ms) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (commands().size() < n) {
        if (std::chrono::steady_clock::now() > end) return false;
        pump(20);
    }
    return true;
}

void SimWpas::clearCommands() {
    // Takes in what already waits in the pipe first, or it would turn up after the clearing.
    pump(0);
    commands_.clear();
}

void SimWpas::vanish() {
    // Makes a second call harmless, such as the destructor's after a test has called this itself.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    close(toChild_);
    close(fromChild_);
}

// commands_ keeps what the old process reported, but rules and follow-ups are not sent again.
void SimWpas::restart() {
    vanish();
    start();
}

}  // namespace tavi::test
