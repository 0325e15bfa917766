#include "copy/NumberedCopyRun.h"

#include "copy/MakeCopyName.h"
#include "copy/StrToInt.h"
#include "platform/CopyObserver.h"
#include "platform/FileCopier.h"
#include "platform/FileSystemSync.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>

namespace {

// The share of the bar the copies take when a flush follows them.
constexpr double copyShareBeforeFlush = 0.9;

// The size a listed file has now; 0 for one that cannot be read, whose copy
// will fail anyway.
std::uint64_t sizeOf(const std::string& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

// Adds the bytes of the current file to those of the files before it, never
// counting past the size the file had when the run began, so the total is
// never overrun by a file that grew meanwhile.
class ByteCounter : public platform::CopyObserver {
public:
    explicit ByteCounter(std::atomic<std::uint64_t>& copied)
        : m_copied(copied)
    {
    }

    void beginFile(std::uint64_t doneBefore, std::uint64_t size)
    {
        m_doneBefore = doneBefore;
        m_size = size;
        m_inFile = 0;
    }
    void Copied(std::uint64_t bytes) override
    {
        m_inFile += bytes;
        m_copied.store(m_doneBefore + std::min(m_inFile, m_size), std::memory_order_release);
    }

private:
    std::atomic<std::uint64_t>& m_copied;
    std::uint64_t m_doneBefore = 0;
    std::uint64_t m_size = 0;
    std::uint64_t m_inFile = 0;
};

} // namespace

double NumberedCopyRun::Progress::Fraction() const
{
    const double copyShare = flushes ? copyShareBeforeFlush : 1.0;
    switch (phase) {
    case Phase::Waiting:
        return 0.0;
    case Phase::Copying:
        if (totalBytes == 0)
            return 0.0;
        return copyShare * static_cast<double>(copiedBytes) / static_cast<double>(totalBytes);
    case Phase::Flushing:
        return copyShare;
    case Phase::Ended:
        return 1.0;
    }
    return 0.0;
}

NumberedCopyRun::NumberedCopyRun(const std::string& startText, const platform::FolderPath& source,
                                 std::vector<std::string> fileNames, const platform::FolderPath& destination,
                                 std::string collection, std::string extension)
    : m_start(StrToInt(startText))
    , m_source(source)
    , m_fileNames(std::move(fileNames))
    , m_destination(destination)
    , m_collection(std::move(collection))
    , m_extension(std::move(extension))
{
}

NumberedCopyRun::~NumberedCopyRun()
{
    if (m_thread.joinable())
        m_thread.join();
}

void NumberedCopyRun::SetDestinationDrive(const platform::Drive& drive)
{
    m_flushAtEnd = drive.type == platform::DriveType::Removable;
}

void NumberedCopyRun::Start(std::function<void()> onEnded)
{
    if (m_thread.joinable() || m_phase.load() != Phase::Waiting)
        throw std::logic_error("a numbered copy run starts once");
    m_onEnded = std::move(onEnded);
    m_phase.store(Phase::Copying, std::memory_order_release);
    m_thread = std::thread([this] { work(); });
}

void NumberedCopyRun::Wait()
{
    if (m_thread.joinable())
        m_thread.join();
    if (m_error)
        std::rethrow_exception(std::exchange(m_error, nullptr));
}

NumberedCopyRun::Progress NumberedCopyRun::CurrentProgress() const
{
    Progress progress;
    progress.phase = m_phase.load(std::memory_order_acquire);
    // Copied first: a count seen brings the total stored before it, so the
    // two never show more copied than there is.
    progress.copiedBytes = m_copiedBytes.load(std::memory_order_acquire);
    progress.totalBytes = m_totalBytes.load(std::memory_order_relaxed);
    progress.flushes = m_flushAtEnd;
    return progress;
}

// Whatever the copies raise is kept for Wait, so nothing escapes the thread.
void NumberedCopyRun::work()
{
    try {
        copyAll();
        if (m_flushAtEnd) {
            m_phase.store(Phase::Flushing, std::memory_order_release);
            m_flushOutcome = platform::FileSystemSync::flush(m_destination);
            if (m_flushOutcome->failed())
                std::fprintf(stderr, "tarvek: cannot write %s out to its medium: %s\n", m_destination.native().c_str(),
                             m_flushOutcome->message().c_str());
        }
    } catch (...) {
        m_error = std::current_exception();
    }
    m_phase.store(Phase::Ended, std::memory_order_release);
    if (m_onEnded)
        m_onEnded();
}

void NumberedCopyRun::copyAll()
{
    const std::size_t count = m_fileNames.size();
    if (count == 0)
        return;

    std::vector<std::string> sourcePaths;
    std::vector<std::uint64_t> sizes;
    sourcePaths.reserve(count);
    sizes.reserve(count);
    std::uint64_t total = 0;
    for (const std::string& name : m_fileNames) {
        sourcePaths.push_back(m_source.join(name));
        sizes.push_back(sizeOf(sourcePaths.back()));
        total += sizes.back();
    }
    m_totalBytes.store(total, std::memory_order_relaxed);

    ByteCounter counter(m_copiedBytes);
    platform::FileCopier copier(m_destination);
    copier.setObserver(&counter);
    std::int32_t number = m_start;
    std::string prefix;
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < count; ++i) {
        CopyName copy = MakeCopyName(m_collection, number, m_extension, prefix);
        counter.beginFile(done, sizes[i]);
        // A failed copy is passed over: the copier has said why on standard
        // error, and the number moves on all the same.
        (void)copier.copy(sourcePaths[i], copy.name);
        done += sizes[i];
        m_copiedBytes.store(done, std::memory_order_release);
        prefix = std::move(copy.prefix);
        number = static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 1u);
    }
}
