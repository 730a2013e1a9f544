// The scripted DM server process and the scenario texts (see dm_server_driver.h).
#include "tests/dm/support/build_paths.h"
#include "tests/dm/support/dm_server_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/file_util.h"

// POSIX leaves this declaration to the program. The server process is started with this
// environment.
extern char **environ;

namespace tavi::test::dm {

namespace {

std::string fileText(const std::string &path) { return tavi::test::slurp(path.c_str()); }

}  // namespace

// ---- Scripted server --------------------------------------------------------------------------

bool DmServer::start(const std::string &scenarioJson) {
    // An earlier server is ended first, so one object never has two processes.
    stop();
    static std::atomic<int> serial{0};
    char name[64];
    // The process id separates test programs that run side by side in one folder, and the serial
    // number separates servers within one program: dm-server-4711-1, then dm-server-4711-2.
    std::snprintf(name, sizeof name, "dm-server-%d-%d", static_cast<int>(getpid()), ++serial);
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        error_ = "no working directory";
        return false;
    }
    dir_ = std::string(cwd) + "/" + name;
    // A folder that already exists is accepted, since process ids come round again.
    if (mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) {
        error_ = "cannot make " + dir_;
        return false;
    }
    const std::string scenario = dir_ + "/scenario.json";
    {
        // The inner block closes the stream, so the whole scenario is on disk before the server
        // process starts to read it.
        std::ofstream f(scenario, std::ios::binary);
        f << scenarioJson;
    }
    int out[2];
    if (pipe(out) != 0) {
        error_ = "no pipe";
        return false;
    }
    const std::string script = std::string(TAVI_SOURCE_ROOT) + "/tests/dm/support/dm_server.py";
    const std::string log = dir_ + "/server.log";
    const std::string errors = dir_ + "/server.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe on which it reports its port, while its error
    // output goes to a file that a failed start can quote.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> args = {"python3", script, "--scenario", scenario, "--log", log};
    std::vector<char *> argv;
    // The pointers refer to the strings inside args, so args must stay unchanged until the spawn
    // is done. The list must end with a null pointer.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // This process must close its own copy of the write end. Otherwise a server that dies would
    // never produce an end of file, and the loop below would wait its full time.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        error_ = "cannot start python3";
        return false;
    }
    // Stored before the wait, so that stop can end the child if the start fails later on.
    pid_ = pid;
    // The first line is "PORT <n>". An interpreter starting on a loaded machine can take many
    // seconds, so the wait is long; a server that fails ends the wait at once (end of file).
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{out[0], POLLIN, 0};
        // The short timeout brings the loop back to its deadline check about ten times a second,
        // even if the server writes nothing.
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[128];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        // The line may arrive in pieces, so they are joined until a line break is seen.
        line.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    if (line.rfind("PORT ", 0) != 0) {
        error_ = "the server did not start: " + fileText(errors);
        stop();
        return false;
    }
    // Skips the five characters of "PORT ", so "PORT 40123" gives 40123; the conversion stops at
    // the line break.
    port_ = std::stoi(line.substr(5));
    return true;
}

void DmServer::stop() {
    // Makes a stop without a running server, or a second stop, do nothing.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // A signal can interrupt the wait, so it is repeated; giving up would leave the ended child
    // unreaped. The folder is kept, so the log and the messages can still be read after a stop.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::string DmServer::url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> DmServer::log() const {
    std::vector<std::string> out;
    // The file is read afresh on each call, so a later call also sees what the server has written
    // since.
    std::istringstream s(fileText(dir_ + "/server.log"));
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

std::vector<std::string> DmServer::lines(const std::string &word) const {
    std::vector<std::string> out;
    for (const std::string &line : log()) {
        // The added space makes the word match as a whole: "GET" does not pick up a line that
        // begins with "GETX".
        if (line.rfind(word + " ", 0) == 0) out.push_back(line);
    }
    return out;
}

std::vector<std::string> DmServer::nonces(const std::string &who) const {
    std::vector<std::string> out;
    // "NONCE " has six characters and the space after the name is one more, hence 7 plus the
    // name's length. For "client" the cut is at 13, so "NONCE client abc" gives "abc".
    for (const std::string &line : lines("NONCE " + who))
        out.push_back(line.substr(7 + who.size()));
    return out;
}

std::string DmServer::message(int n) const {
    return fileText(dir_ + "/msg-" + std::to_string(n) + ".xml");
}

// ---- Scenario text and pushed notifications ---------------------------------------------------

std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        // Only quotes and backslashes are escaped, so the text must hold no raw line breaks or
        // other control characters, which JSON does not allow in strings.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string scenario(const ScenarioHead &head, const std::vector<std::string> &steps) {
    std::string s = "{\"auth\": " + quoted(head.auth) + ", \"encoding\": " + quoted(head.encoding);
    // An empty version leaves the key out altogether.
    if (!head.version.empty()) s += ", \"version\": " + quoted(head.version);
    s += ", \"client\": {\"name\": " + quoted(kClientName) +
         ", \"secret\": " + quoted(kClientSecret) + ", \"nonce\": " + quoted(head.clientNonce) +
         "}";
    s += ", \"server\": {\"name\": " + quoted(kServerId) +
         ", \"secret\": " + quoted(kServerSecret) + ", \"nonce\": " + quoted(head.serverNonce) +
         "}";
    s += ", \"steps\": [";
    // The steps are inserted as they are, so each must already be a JSON object, as step makes it.
    // The comma comes before every step but the first, which leaves none at the end.
    for (size_t n = 0; n < steps.size(); n++) s += (n ? ",\n" : "\n") + steps[n];
    return s + "]}";
}

// Only the name is quoted here; expect and reply must be finished JSON values.
std::string step(const std::string &name, const std::string &expect, const std::string &reply) {
    return "{\"name\": " + quoted(name) + ", \"expect\": " + expect + ", \"reply\": " + reply + "}";
}

std::string reply(const std::string &hdrStatus, const std::string &body, bool final,
                  const std::string &more) {
    // The text in more follows the last value directly, so unless it is empty it must begin with a
    // comma and hold whole members.
    return "{\"hdrStatus\": " + quoted(hdrStatus) + ", \"body\": " + quoted(body) +
           ", \"final\": " + (final ? "true" : "false") + more + "}";
}

// The texts are not escaped, so they must already be valid XML content. An empty meta or data
// leaves its element out.
std::string item(const std::string &target, const std::string &data, const std::string &meta,
                 bool moreData) {
    std::string s = "<Item><Target><LocURI>" + target + "</LocURI></Target>";
    if (!meta.empty()) s += "<Meta>" + meta + "</Meta>";
    if (!data.empty()) s += "<Data>" + data + "</Data>";
    if (moreData) s += "<MoreData/>";
    return s + "</Item>";
}

std::string command(const std::string &name, const std::string &content) {
    // The {id} mark is left in the text as it is; no number is filled in here.
    return "<" + name + "><CmdID>{id}</CmdID>" + content + "</" + name + ">";
}

std::string pushBytes(const std::string &arguments) {
    // The arguments become part of a shell command, so values with spaces or special characters
    // must come already quoted.
    const std::string command =
        std::string("python3 -B ") + TAVI_SOURCE_ROOT + "/tests/dm/support/dm_push.py " + arguments;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string hex;
    char chunk[512];
    while (fgets(chunk, sizeof chunk, pipe) != nullptr) hex += chunk;
    // A failed script gives an empty result even if it printed something, so callers see one kind
    // of failure.
    if (pclose(pipe) != 0) return {};
    std::string bytes;
    // Two hex digits make one byte, up to the first line break: "4a0f" gives the bytes 0x4a and
    // 0x0f. A single digit left at the end is ignored.
    for (size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

}  // namespace tavi::test::dm
