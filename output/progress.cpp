/*
 * Counts a run's work and shows it on a status line drawn by a separate thread. The reporting
 * functions change shared state only while `active` is set; draw_loop turns that state into text
 * at intervals. The counts are atomics, while the folder's name and the `ending` flag each have a
 * mutex. progress_start must come before the reports, and progress_stop joins the thread before it
 * erases the line.
 */
#include "output/progress.h"

#include "output/channels.h"
#include "platform/channels.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace {

// A run that ends within this time draws no status line.
constexpr auto quiet_start = std::chrono::seconds(1);
constexpr auto redraw_every = std::chrono::milliseconds(100);

struct Progress {
    std::atomic<bool> active = false;
    bool preview = false;
    std::atomic<std::uint64_t> files = 0;
    std::atomic<std::uint64_t> rewritten = 0;
    std::atomic<std::uint64_t> bytes = 0;
    std::mutex folder_lock; // taken once per folder, never per file
    std::string folder;
    std::mutex lock;
    std::condition_variable wake;
    bool ending = false;
    std::thread thread;
};

// Never destroyed: a thread still drawing as the process ends must not end it.
Progress& progress() {
    static Progress* const state = new Progress;
    return *state;
}

// "812 KiB", "3.4 MiB", "12 GiB".
std::string size_text(std::uint64_t bytes) {
    static const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB"};
    std::size_t unit = 0;
    // Tenths of the unit keep one decimal without floating point, cut off rather than rounded:
    // 1536 bytes are 15360 tenths, then 15 after one division, shown as "1.5 KiB".
    std::uint64_t tenths = bytes * 10;
    while (tenths >= 10240 && unit + 1 < std::size(units)) {
        tenths /= 1024;
        ++unit;
    }
    std::string text = std::to_string(tenths / 10);
    if (unit > 0 && tenths < 100)
        text += "." + std::to_string(tenths % 10);
    return text + " " + units[unit];
}

std::string status_text(Progress& state) {
    // Read before `files`, which progress_file_done raises first, so that the line is less likely
    // to show more files rewritten than done.
    const std::uint64_t rewritten = state.rewritten;
    std::string text = std::to_string(state.files.load()) + " files, " + std::to_string(rewritten) +
                       (state.preview ? " would be rewritten, " : " rewritten, ") +
                       size_text(state.bytes) + " read";
    const std::lock_guard<std::mutex> held(state.folder_lock);
    if (!state.folder.empty())
        text += " - " + state.folder;
    return text;
}

void draw_loop(Progress& state) {
    try {
        std::unique_lock<std::mutex> held(state.lock);
        // The predicate also catches an `ending` set before the wait began, and ignores a wake-up
        // without cause.
        if (state.wake.wait_for(held, quiet_start, [&] { return state.ending; }))
            return;
        while (!state.ending) {
            const std::string text = status_text(state);
            // Not held while drawing, so that progress_stop can set `ending` during a slow write;
            // taken again before the loop tests it.
            held.unlock();
            status_line_show(text);
            held.lock();
            state.wake.wait_for(held, redraw_every, [&] { return state.ending; });
        }
    } catch (const std::exception&) {
        // Without memory for its text the line is no longer drawn; the run goes on.
    }
}

} // namespace

void progress_start(const Settings& settings) {
    if (!settings.progress || settings.quiet || settings.json || !stderr_takes_status_line())
        return;
    Progress& state = progress();
    // Set before the thread exists, so the thread can read it without a lock.
    state.preview = settings.preview;
    try {
        state.thread = std::thread(draw_loop, std::ref(state));
    } catch (const std::exception&) {
        return;
    }
    // Set only once there is a thread to join; if starting it failed, the reports and
    // progress_stop return at once.
    state.active = true;
}

void progress_stop() {
    Progress& state = progress();
    // The exchange lets one caller through, so the thread is joined once even if several stop it.
    if (!state.active.exchange(false))
        return;
    {
        const std::lock_guard<std::mutex> held(state.lock);
        state.ending = true;
    }
    state.wake.notify_all();
    // Joined before erasing, or the thread could draw the line again afterwards.
    state.thread.join();
    status_line_erase();
}

void progress_file_done(bool rewritten) {
    Progress& state = progress();
    if (!state.active.load(std::memory_order_relaxed))
        return;
    state.files.fetch_add(1, std::memory_order_relaxed);
    if (rewritten)
        state.rewritten.fetch_add(1, std::memory_order_relaxed);
}

void progress_bytes_read(std::uint64_t bytes) {
    Progress& state = progress();
    if (state.active.load(std::memory_order_relaxed))
        state.bytes.fetch_add(bytes, std::memory_order_relaxed);
}

void progress_folder(std::string_view folder) {
    Progress& state = progress();
    if (!state.active.load(std::memory_order_relaxed))
        return;
    const std::lock_guard<std::mutex> held(state.folder_lock);
    // Copies the characters, under the lock that status_text holds while it reads them.
    state.folder.assign(folder);
}
