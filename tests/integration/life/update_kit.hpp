/*
 * Builds signed releases and serves them over HTTPS, so that an update can be downloaded, verified
 * and installed without any outside host. A test packs entries into an archive, signs those exact
 * bytes with a fresh key and puts the files into the server's folder. The updater gets the
 * matching public key and the server's certificate through its settings. The server runs as a
 * child process: it prints its port at the start, logs the requested paths to a file and lives
 * until its input is closed.
 */
#pragma once
// What the update tests make for themselves: a signing key with minisign signatures, tar.gz
// archives with any entries, and an HTTPS server on 127.0.0.1 with a certificate trusted only by
// the test.

#include "platform/life_commands.hpp"
#include "updates/minisign.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace updatekit {

namespace fs = std::filesystem;

struct SigningKey {
  // Random bytes that go into both the public key and each signature. They let a verifier tell a
  // signature by another key from one that does not fit the data.
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

  static SigningKey make() {
    // A negative result is a failure. Being initialised already gives 1, so making several keys in
    // one process is fine.
    if (sodium_init() < 0) std::abort();
    SigningKey key;
    crypto_sign_keypair(key.pk.data(), key.sk.data());
    randombytes_buf(key.id.data(), key.id.size());
    return key;
  }

  // Base64 of the public-key file, as the settings hold it.
  std::string public_key() const {
    // The raw key is 2 bytes of algorithm name, 8 of id and 32 of key, 42 in all. It is encoded
    // once as the second line of the key file, and then the whole file is encoded again.
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(id.data()), id.size());
    raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());
    return updates::minisign::to_base64("untrusted comment: minisign public key test\n" +
                                        updates::minisign::to_base64(raw) + "\n");
  }

  // Base64 of a signature file over `message`, prehashed ("ED") or plain ("Ed").
  std::string sign(std::string_view message, bool prehashed = true) const {
    std::string signed_bytes(message);
    if (prehashed) {
      // The prehashed form signs the 64-byte BLAKE2b hash of the message in place of the message
      // itself.
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         nullptr, 0);
      signed_bytes.assign(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                         signed_bytes.size(), sk.data());
    // The two letters tell the verifier which form was signed, so they must agree with the branch
    // above. With the id and the 64-byte signature, the raw value is 74 bytes.
    std::string raw = prehashed ? "ED" : "Ed";
    raw.append(reinterpret_cast<const char*>(id.data()), id.size());
    raw.append(reinterpret_cast<const char*>(signature), sizeof signature);
    const std::string trusted = "timestamp:1700000000 file:app.tar.gz";
    // The second signature covers the first one followed by the comment's text, without the words
    // "trusted comment: ". Changing the comment alone therefore breaks it.
    std::string global_input(reinterpret_cast<const char*>(signature), sizeof signature);
    global_input += trusted;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk.data());
    return updates::minisign::to_base64(
        "untrusted comment: signature from test key\n" + updates::minisign::to_base64(raw) +
        "\ntrusted comment: " + trusted + "\n" +
        updates::minisign::to_base64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n");
  }
};

struct Entry {
  std::string path;
  char type = 'f';      // 'f' file, 'd' folder, 'l' symbolic link, 'h' hard link
  std::string content;  // file content, or the link's target
};

inline std::string tar_gz(const std::vector<Entry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // libarchive calls the function for each finished block, and returning the full length tells it
  // that everything was taken.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    if (e.type == 'd') {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else if (e.type == 'l') {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.content.c_str());
      archive_entry_set_perm(entry, 0777);
    } else if (e.type == 'h') {
      archive_entry_set_filetype(entry, AE_IFREG);
      // A link target turns this into a hard link, although the type stays that of a regular file.
      // It gets no size and no data.
      archive_entry_set_hardlink(entry, e.content.c_str());
      archive_entry_set_perm(entry, 0644);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 04755);  // a set-user-id bit the install must drop
      // The size is stored in the header, so it has to be set before the header is written; data
      // beyond it would be cut off.
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (e.type == 'f') archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes out the remaining blocks and the end of the gzip stream, so `out` is complete
  // only after this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// A bundle archive with the program and one more file.
inline std::string good_bundle(const std::string& version) {
  // The version is part of both programs' content, which lets a test read from the installed files
  // which release they came from. The link climbs out of share but stays inside the app.
  return tar_gz({{"Tovra.app", 'd', ""},
                 {"Tovra.app/bin", 'd', ""},
                 {"Tovra.app/bin/tovra-desktop", 'f', "program " + version},
                 {"Tovra.app/bin/Tovra", 'f', "engine " + version},
                 {"Tovra.app/share/current", 'l', "../bin/tovra-desktop"}});
}

// A file that cannot be opened gives an empty string, not an error.
inline std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The HTTPS server of update_server.py on a fresh self-signed certificate for 127.0.0.1.
class Server {
 public:
  // Any step that fails leaves the port at 0, so a test has to check ready() before it uses a URL.
  explicit Server(fs::path root) : root_(std::move(root)) {
    fs::create_directories(root_);
    // The certificate names the address as a subject alternative name, which is where clients look
    // for it. Being self-signed, it is also the authority file given to the updater.
    const auto made = platform::life::run_collecting(
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "2", "-keyout",
         (root_ / "key.pem").string(), "-out", (root_ / "cert.pem").string()});
    if (!made || !WIFEXITED(made->status) || WEXITSTATUS(made->status) != 0) return;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server's standard input is a pipe whose other end stays with this object. Its standard
    // output carries the port back.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string script = (fs::path(TOVRA_TESTS_DIR) / "integration" / "life" / "update_server.py").string();
    std::vector<std::string> args = {"python3", script, (root_ / "files").string(), (root_ / "cert.pem").string(),
                                     (root_ / "key.pem").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Made before the start, as the folder is handed to the server as an argument.
    fs::create_directories(root_ / "files");
    if (::posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    // Reads one line, the port. If the server dies first, the pipe ends, the line stays empty and
    // the server never counts as ready.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (!line.empty()) port_ = std::stoi(line);
  }
  ~Server() {
    // The server gets no signal, so the end of its input is its cue to stop. Closing has to come
    // before the wait, which would otherwise have nothing to end it.
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  bool ready() const { return port_ > 0; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  fs::path ca_file() const { return root_ / "cert.pem"; }
  void put(const std::string& name, std::string_view bytes) const { write(root_ / "files" / name, bytes); }
  // The paths asked for so far.
  std::vector<std::string> asked() const {
    std::vector<std::string> paths;
    std::stringstream in(read(root_ / "files" / "requests.log"));
    for (std::string line; std::getline(in, line);) paths.push_back(line);
    return paths;
  }

 private:
  fs::path root_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace updatekit
