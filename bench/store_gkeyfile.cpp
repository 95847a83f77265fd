// SPDX-License-Identifier: MIT
// GLib's GKeyFile as a compared configuration store.
#include "store.h"

#include <glib.h>

namespace bench {
namespace {

// Wraps one GKeyFile, created with the store and freed with it, so that load, lookups, counts and
// save all act on the same handle. GLib returns newly allocated strings and lists, so each query
// copies or counts what it needs and then frees them. Errors are reduced to false, because no
// GError is requested.
class GKeyFileStore final : public Store {
public:
    GKeyFileStore() : file_(g_key_file_new()) {}
    ~GKeyFileStore() override { g_key_file_free(file_); }
    GKeyFileStore(const GKeyFileStore&) = delete;
    GKeyFileStore& operator=(const GKeyFileStore&) = delete;

    bool load(const char* path) override
    {
        return g_key_file_load_from_file(file_, path, G_KEY_FILE_NONE, nullptr) != FALSE;
    }
    std::size_t sectionCount() override
    {
        gsize groups = 0;
        // The list is built just for its length, which GLib writes to groups, and is freed at
        // once.
        g_strfreev(g_key_file_get_groups(file_, &groups));
        return groups;
    }
    std::size_t keyCount() override
    {
        gchar** groups = g_key_file_get_groups(file_, nullptr);
        std::size_t keys = 0;
        // The list ends with a null pointer. Groups of 3 and 4 keys add up to 7.
        for (gchar** group = groups; *group != nullptr; ++group) {
            gsize count = 0;
            g_strfreev(g_key_file_get_keys(file_, *group, &count, nullptr));
            keys += count;
        }
        g_strfreev(groups);
        return keys;
    }
    bool find(const std::string& section, const std::string& key, std::string& value) override
    {
        // get_value, not get_string: the raw text, without unescaping, like the others.
        gchar* found = g_key_file_get_value(file_, section.c_str(), key.c_str(), nullptr);
        if (found == nullptr)
            return false;
        // Copied before g_free releases the buffer; a missing key returns above and leaves value
        // untouched.
        value = found;
        g_free(found);
        return true;
    }
    bool save(const char* path) override
    {
        return g_key_file_save_to_file(file_, path, nullptr) != FALSE;
    }
    void set(const std::string& section, const std::string& key, const std::string& value) override
    {
        g_key_file_set_value(file_, section.c_str(), key.c_str(), value.c_str());
    }

private:
    GKeyFile* file_;
};

}  // namespace

std::unique_ptr<Store> makeGKeyFileStore()
{
    return std::make_unique<GKeyFileStore>();
}

}  // namespace bench
