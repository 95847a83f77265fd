// SPDX-License-Identifier: MIT
// GLib's g_spawn_sync as a compared spawner: running a child and capturing its streams.
#include "spawner.h"

#include <glib.h>

#include <cstring>

namespace bench {
namespace {

// Runs a child through g_spawn_sync, either discarding its output or capturing it, and reduces the
// result to one int: the exit code, or -1 when the spawn failed or a signal ended the child. A raw
// wait status of 768 thus becomes 3. Captured text stays in GLib's own buffers, which a shared
// GTexts owns while the views in Captured point into them.
int exitStatus(gboolean spawned, gint waitStatus)
{
    if (!spawned)
        return -1;
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

// g_spawn_sync hands over NUL-terminated texts that the caller frees.
struct GTexts {
    gchar* out = nullptr;
    gchar* err = nullptr;
    GTexts() = default;
    ~GTexts()
    {
        g_free(out);
        g_free(err);
    }
    // A copy would free the same two buffers twice.
    GTexts(const GTexts&) = delete;
    GTexts& operator=(const GTexts&) = delete;
};

// A stream that was not captured leaves its pointer null, which strlen must not receive.
std::string_view view(const gchar* text)
{
    return text == nullptr ? std::string_view() : std::string_view(text, std::strlen(text));
}

}  // namespace

int runGSpawn(const char* const* argv)
{
    gint waitStatus = 0;
    gboolean spawned = g_spawn_sync(
        nullptr, const_cast<gchar**>(argv), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
        nullptr, nullptr, nullptr, &waitStatus, nullptr);
    return exitStatus(spawned, waitStatus);
}

int captureGSpawn(const char* const* argv, bool both, bool /*reuse*/, Captured& captured)
{
    auto texts = std::make_shared<GTexts>();
    gint waitStatus = 0;
    gboolean spawned =
        g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                     both ? G_SPAWN_DEFAULT : G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr,
                     &texts->out, both ? &texts->err : nullptr, &waitStatus, nullptr);
    // The views are taken only after the spawn has filled the pointers, and stay valid as long as
    // captured.owner holds texts.
    captured = {texts, view(texts->out), view(texts->err)};
    return exitStatus(spawned, waitStatus);
}

}  // namespace bench
