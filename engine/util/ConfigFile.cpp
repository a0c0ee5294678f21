#include "engine/util/ConfigFile.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "common/logging/Log.h"
#include "engine/util/Masking.h"
#include "platform/linux/UserFolders.h"

namespace Zento::Utils {
namespace {

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorDeleter>;

struct TextDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using Text = std::unique_ptr<gchar, TextDeleter>;

// Section and key names come from outside (user ids); refuse anything that would change the
// file's structure instead of landing inside one section.
bool ValidName(const std::string& name, const char* forbidden) {
    if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
    for (const unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return name.find_first_of(forbidden) == std::string::npos;
}

bool ValidSection(const std::string& name) { return ValidName(name, "[]"); }
bool ValidKey(const std::string& name) { return ValidName(name, "=[]"); }

bool MissingFile(const GError* error) {
    return error && error->domain == G_FILE_ERROR && error->code == G_FILE_ERROR_NOENT;
}

// Holds an exclusive lock on <file>.lock for the life of the object, so saves from other threads
// and processes wait for each other's read-modify-write.
class SaveLock {
public:
    explicit SaveLock(const std::string& file) : fd(open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd >= 0) {
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~SaveLock() {
        if (fd >= 0) close(fd);  // closing releases the lock
    }
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;

private:
    int fd;
};

constexpr const char* kSaveFunction = "Zento::Utils::SaveUserInfoToConfigFile";

bool EnsurePrivateFolder(const std::string& folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info{};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

void LoadUserInfoFromConfigFile(const char* section, const char* folder, std::map<std::string, std::string>* values,
                                const std::shared_ptr<Logger>& logger) {
    if (!section || !folder || !values || !*section || !*folder) {
        ZLOG(logger, LOG_ERROR, "LoadUserInfoFromConfigFile section:%s filename:%s filepath:%s", section ? section : "",
             kConfigFileName, folder ? folder : "");
        return;
    }
    const std::string file = std::string(folder) + "/" + kConfigFileName;
    KeyFile keys(g_key_file_new());
    GError* rawError = nullptr;
    if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, &rawError)) {
        const Error error(rawError);
        if (!MissingFile(error.get())) {
            ZLOG(logger, LOG_WARN, "LoadUserInfoFromConfigFile cannot read %s: %s", file.c_str(), error->message);
        }
        return;
    }
    if (!g_key_file_has_group(keys.get(), section)) return;

    gsize count = 0;
    gchar** names = g_key_file_get_keys(keys.get(), section, &count, nullptr);
    const KeyFile unescaper(g_key_file_new());
    for (gsize i = 0; i < count; ++i) {
        // GLib drops the carriage return of a CRLF line but keeps one written as is at the very end
        // of the file, so the value would change once a save adds the final newline: the value is
        // read from its text without trailing carriage returns either way (an escaped "\r" is part
        // of the value and stays).
        const Text raw(g_key_file_get_value(keys.get(), section, names[i], nullptr));
        std::string written = raw ? raw.get() : "";
        while (!written.empty() && written.back() == '\r') written.pop_back();
        g_key_file_set_value(unescaper.get(), "v", "v", written.c_str());
        const Text value(g_key_file_get_string(unescaper.get(), "v", "v", nullptr));
        // A value with a broken escape sequence is taken as written.
        values->emplace(names[i], value ? std::string(value.get()) : written);
    }
    g_strfreev(names);
}

void SaveUserInfoToConfigFile(const char* section, const char* file, const std::map<std::string, std::string>* values,
                              const std::shared_ptr<Logger>& logger) {
    if (!section || !file || !values || !*section || !*file) {
        ZLOG(logger, LOG_ERROR, "SaveUserInfoToConfigFile section:%s filepath:%s", section ? section : "",
             file ? file : "");
        return;
    }
    if (values->empty()) return;
    const auto failed = [&](const std::string& key, const std::string& value) {
        if (!logger) return;
        logger->Write(LOG_WARN, __LINE__, std::string(), kSaveFunction, "save %s(%s) to file %s  failed", key.c_str(),
                      MaskedSecret(value).c_str(), file);
    };
    const auto allFailed = [&] {
        for (const auto& [key, value] : *values) failed(key, value);
    };
    if (!ValidSection(section)) {
        allFailed();
        return;
    }

    const SaveLock lock(file);
    KeyFile keys(g_key_file_new());
    GError* loadError = nullptr;
    if (!g_key_file_load_from_file(keys.get(), file, G_KEY_FILE_KEEP_COMMENTS, &loadError)) {
        const Error error(loadError);
        if (error->domain == G_KEY_FILE_ERROR) {
            // One line we cannot parse must not stop every later save: the file goes aside, kept
            // for whoever wants what it holds, and a fresh one starts.
            const std::string aside = std::string(file) + ".unreadable-" + std::to_string(time(nullptr));
            if (rename(file, aside.c_str()) != 0) {
                ZLOG(logger, LOG_WARN, "SaveUserInfoToConfigFile cannot read %s: %s", file, error->message);
                allFailed();
                return;
            }
            ZLOG(logger, LOG_WARN, "SaveUserInfoToConfigFile cannot read %s (%s), moved it to %s", file,
                 error->message, aside.c_str());
            keys.reset(g_key_file_new());
        } else if (!MissingFile(error.get())) {
            // Rewriting a file we cannot read would lose what it holds.
            ZLOG(logger, LOG_WARN, "SaveUserInfoToConfigFile cannot read %s: %s", file, error->message);
            allFailed();
            return;
        }
    }
    bool anyWritten = false;
    for (const auto& [key, value] : *values) {
        if (!ValidKey(key)) {
            failed(key, value);
            continue;
        }
        g_key_file_set_string(keys.get(), section, key.c_str(), value.c_str());
        anyWritten = true;
    }
    if (!anyWritten) return;

    gsize length = 0;
    const Text data(g_key_file_to_data(keys.get(), &length, nullptr));
    // Written to a temporary file in the same folder, synced, then renamed over the old one.
    GError* writeError = nullptr;
    if (!g_file_set_contents_full(file, data.get(), static_cast<gssize>(length),
                                  static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                     G_FILE_SET_CONTENTS_DURABLE),
                                  0600, &writeError)) {
        const Error error(writeError);
        ZLOG(logger, LOG_WARN, "SaveUserInfoToConfigFile cannot write %s: %s", file, error->message);
        for (const auto& [key, value] : *values) {
            if (ValidKey(key)) failed(key, value);
        }
    }
}

std::string GetConfigFolder() {
    std::string folder = Platform::DataHomeFolder();
    if (folder.empty()) return {};
    // The data folder itself may not exist yet on a fresh account.
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        EnsurePrivateFolder(folder.substr(0, slash));
    }
    EnsurePrivateFolder(folder);
    const std::string program = Platform::ExecutableStem();
    if (!program.empty()) {
        folder += "/" + program;
        EnsurePrivateFolder(folder);
    }
    folder += "/ZentoSDK";
    EnsurePrivateFolder(folder);
    return folder;
}

}  // namespace Zento::Utils
