// Control of the simulated supplicant (sim_wpas.cc) from a test: starts it as a child process
// under a process name of the test's choosing, scripts its answers, sends events through it,
// collects every command it received byte for byte, and makes it vanish or restart.
#pragma once

#include <string>
#include <vector>

namespace tavi::test {

class SimWpas {
  public:
    struct Options {
        bool udp = true;
        std::string uds;   // UNIX name ("" serves none; '/' begins a socket file)
        std::string name;  // process name (at most 15 characters)
    };
    // One device of two: its address (in STATUS and in what the relay tells) and name, and a
    // relay to the other device's simulator (one socket file each), through which this device's
    // finds, discovery requests and their answers reach the other device as the air would carry
    // them.
    struct Device {
        std::string address, name, relaySelf, relayPeer;
    };
    explicit SimWpas(Options options);
    SimWpas(Options options, Device device);
    ~SimWpas();
    SimWpas(const SimWpas &) = delete;
    SimWpas &operator=(const SimWpas &) = delete;

    // The next `count` commands beginning with `prefix` get `answers` (each one datagram, "-"
    // for none); count -1 applies always. Later rules are looked at after earlier ones.
    void rule(const std::string &prefix, int count, const std::vector<std::string> &answers);
    // After answering the next `count` commands beginning with `prefix`, sends `events` in turn
    // (count -1: always).
    void follow(const std::string &prefix, int count, const std::vector<std::string> &events);
    void event(const std::string &text);
    std::vector<std::string> commands() const;
    // Waits until `n` commands have arrived; false after `ms`.
    bool waitCommands(size_t n, int ms) const;
    void clearCommands();
    int pid() const { return pid_; }
    void vanish();   // ends the process at once
    void restart();  // a new process with the same options (a new process id)

  private:
    void start();
    void order(const std::string &line);
    void readUntil(const std::string &word);
    Options options_;
    Device device_;
    int pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    mutable std::vector<std::string> commands_;
    mutable std::string buffered_;
    void pump(int ms) const;
};

}  // namespace tavi::test
