#include "process/PipeCapture.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>

namespace ORVAUtils {

namespace {

// Room offered to each read: one default pipe buffer's worth at least.
constexpr size_t kMinimumRead = 64 * 1024;

struct FreeDeleter {
    void operator()(char* block) const { std::free(block); }
};

// Reads one pipe with no per-read zeroing or copying. Bytes land first in the storage the target
// already has (a runner that captures again overwrites its old text in place: no allocation,
// no page faults), then in an overflow buffer that grows geometrically with realloc (large
// blocks move by remapping) and is appended to the target once, at end of file. Growing the
// string itself would zero-fill each new half in one go while the child waits on a full
// pipe; that measured about twice as slow for large outputs.
class Reader {
public:
    explicit Reader(CapturedStream& stream) : stream_(stream)
    {
        if (!open())
            return;
        std::string& text = *stream_.target;
        // Small storage is not worth a read of its own.
        text.resize(text.capacity() >= kMinimumRead ? text.capacity() : 0);
    }

    bool open() const { return stream_.readEnd.valid(); }
    int fd() const { return stream_.readEnd.get(); }

    // One read. At end of file, or on an error other than EINTR, the target is cut to the bytes
    // that arrived and the pipe is closed.
    void readOnce()
    {
        std::string& text = *stream_.target;
        const bool inTarget = inTarget_ < text.size();
        if (!inTarget && overflowCapacity_ - overflowLength_ < kMinimumRead)
            grow();
        char* into = inTarget ? &text[inTarget_] : overflow_.get() + overflowLength_;
        const size_t room = inTarget ? text.size() - inTarget_ : overflowCapacity_ - overflowLength_;
        ssize_t got;
        do
            got = ::read(fd(), into, room);
        while (got < 0 && errno == EINTR);
        if (got > 0) {
            (inTarget ? inTarget_ : overflowLength_) += static_cast<size_t>(got);
            return;
        }
        stream_.readEnd.reset();
        text.resize(inTarget_);
        text.append(overflow_.get(), overflowLength_);
        overflow_.reset();
    }

    // Closes the pipe and leaves the target empty.
    void abandon()
    {
        stream_.readEnd.reset();
        stream_.target->clear();
    }

private:
    void grow()
    {
        const size_t wanted = std::max(2 * overflowCapacity_, overflowLength_ + kMinimumRead);
        char* grown = static_cast<char*>(std::realloc(overflow_.get(), wanted));
        if (grown == nullptr)
            throw std::bad_alloc();
        (void)overflow_.release();  // realloc has taken it over
        overflow_.reset(grown);
        overflowCapacity_ = wanted;
    }

    CapturedStream& stream_;
    size_t inTarget_ = 0;  // bytes received into the target's own storage
    std::unique_ptr<char, FreeDeleter> overflow_;
    size_t overflowCapacity_ = 0;
    size_t overflowLength_ = 0;
};

void readAll(Reader (&readers)[2])
{
    while (readers[0].open() && readers[1].open()) {
        pollfd fds[2] = {{readers[0].fd(), POLLIN, 0}, {readers[1].fd(), POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            // poll itself failed (out of memory): a blocking read still makes progress.
            readers[0].readOnce();
            continue;
        }
        for (int i = 0; i < 2; ++i)
            if (fds[i].revents != 0)
                readers[i].readOnce();
    }
    // At most one pipe is left: plain blocking reads.
    for (Reader& reader : readers)
        while (reader.open())
            reader.readOnce();
}

}  // namespace

void drainPipes(CapturedStream& out, CapturedStream& err)
{
    Reader readers[] = {Reader(out), Reader(err)};
    try {
        readAll(readers);
    } catch (const std::bad_alloc&) {
        // Close the pipes so that the child cannot block on a full one, then pass it on.
        for (Reader& reader : readers)
            reader.abandon();
        throw;
    }
}

}  // namespace ORVAUtils
