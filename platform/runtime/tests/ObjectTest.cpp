#include <cmath>
#include <initializer_list>
#include <limits>
#include <regex>
#include <utility>

#include "platform/runtime/NSLock.h"
#include "platform/runtime/SaturatingCast.h"
#include "platform/runtime/SystemClock.h"
#include "platform/runtime/tests/RuntimeTestSupport.h"

namespace demo::inner {
class TRAAdViewController : public NSObject {};
template <class T> class Holder : public NSObject {};
}  // namespace demo::inner

namespace {

class ObjectTest : public RuntimeTest {};

class Delegate : public NSObject {
public:
    PLATFORM_RESPONDS_TO_BASE(NSObject, "didClickAd:", "didCloseAd:")
};

TEST_F(ObjectTest, ClassNameIsTheDynamicTypeWithoutNamespaces) {
    Ref<NSObject> object = NSObject::alloc<demo::inner::TRAAdViewController>();
    EXPECT_EQ(object->className(), "TRAAdViewController");
    EXPECT_EQ(NSObject::alloc()->className(), "NSObject");
    EXPECT_EQ(NSObject::alloc<demo::inner::Holder<demo::inner::TRAAdViewController>>()->className(),
              "Holder<demo::inner::TRAAdViewController>");
    EXPECT_TRUE(std::regex_match(object->description(), std::regex("<TRAAdViewController: 0x[0-9a-f]+>")));
    EXPECT_TRUE(object->isKindOfClass<NSObject>());
    EXPECT_FALSE(object->isMemberOfClass<NSObject>());
    EXPECT_TRUE(object->isMemberOfClass<demo::inner::TRAAdViewController>());
}

TEST_F(ObjectTest, RespondsOnlyToListedSelectors) {
    Delegate delegate;
    EXPECT_TRUE(delegate.respondsToSelector("didClickAd:"));
    EXPECT_TRUE(delegate.respondsToSelector("didCloseAd:"));
    EXPECT_FALSE(delegate.respondsToSelector("didShowAd:"));
    EXPECT_FALSE(NSObject::alloc()->respondsToSelector("didClickAd:"));
}

TEST_F(ObjectTest, LogSinkGetsWholeLinesFromManyThreadsAndCanBeRestored) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) platform::logInfo("line " + std::to_string(t) + "-" + std::to_string(i));
        });
    for (auto& t : threads) t.join();
    auto lines = logLines();
    EXPECT_EQ(lines.size(), 200u);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "line 3-49"), 1);
    platform::setLogSink(nullptr);
    testing::internal::CaptureStderr();
    platform::logError("to stderr");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
}

TEST_F(ObjectTest, LogLinesCarryNoRawControlOrInvalidBytes) {
    // A key or class name read from a damaged file: a line break, an escape
    // sequence, a lone continuation byte, an overlong "/" and a surrogate.
    platform::logError(std::string("key \"a\nb\x1b[2J\" \xc3\xa9 \x80 \xc0\xaf \xed\xa0\x80 \x7f end\t\r"));
    ASSERT_EQ(logLines().size(), 1u);
    EXPECT_EQ(logLines()[0],
              "key \"a\\nb\\x1b[2J\" \xc3\xa9 \\x80 \\xc0\\xaf \\xed\\xa0\\x80 \\x7f end\\t\\r");
    // A sequence cut short by the end of the line.
    EXPECT_EQ(platform::printableLogLine("\xe2\x82"), "\\xe2\\x82");
    EXPECT_EQ(platform::printableLogLine("\xf0\x9f\x91\xbb"), "\xf0\x9f\x91\xbb");
}

// A URL a page supplies may be of any length: a line carries its start and length.
TEST_F(ObjectTest, ALongTextIsLoggedByItsStartAndLengthCutBetweenCharacters) {
    const std::string whole(platform::kLoggedTextLimit, 'a');
    EXPECT_EQ(platform::shortenedForLog(whole), whole);
    EXPECT_EQ(platform::shortenedForLog(whole + "b"), whole + "… (201 bytes)");
    // The limit falls inside the second byte of a ghost (4 bytes): cut before it.
    const std::string start(platform::kLoggedTextLimit - 2, 'a');
    EXPECT_EQ(platform::shortenedForLog(start + "\xf0\x9f\x91\xbb" + std::string(1 << 20, 'c')),
              start + "… (1048778 bytes)");
}

// Whatever a caller forgot to shorten, no line passes the cap, escapes included.
TEST_F(ObjectTest, EveryLineIsCutAtTheCapHoweverItIsSpelled) {
    const size_t cap = platform::kLogLineLimit;
    const std::string exact(cap, 'a');
    platform::logInfo(exact);
    platform::logInfo(std::string(cap - 2, 'a') + "\xf0\x9f\x91\xbb" + std::string(1 << 20, 'c'));
    platform::logInfo(std::string(1 << 20, '\x01'));
    platform::logInfo(std::string(cap - 1, 'a') + "\n");
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], exact);
    EXPECT_EQ(lines[1], std::string(cap - 2, 'a') + "… (" + std::to_string(cap + 2 + (1 << 20)) + " bytes)");
    std::string escapes;
    for (size_t i = 0; i < cap / 4; ++i) escapes += "\\x01";
    EXPECT_EQ(lines[2], escapes + "… (1048576 bytes)");
    EXPECT_EQ(lines[3], std::string(cap - 1, 'a') + "… (4096 bytes)");
}

// A URL's user name and password never reach a line, even cut short.
TEST_F(ObjectTest, AUrlIsLoggedWithoutItsUserNameAndPassword) {
    EXPECT_EQ(platform::urlForLog("https://ad:s3cret@host:8443/p@q?u=a@b#f@g"), "https://***@host:8443/p@q?u=a@b#f@g");
    EXPECT_EQ(platform::urlForLog("http://a@b:c@host"), "http://***@host");
    EXPECT_EQ(platform::urlForLog("http://host/p?mail=a@b"), "http://host/p?mail=a@b");
    EXPECT_EQ(platform::urlForLog("mailto:a@b"), "mailto:a@b");
    // Every spelling a URL parser or a browser reads as a URL with a user
    // name: white space around it, any case, no scheme, backslashes, tabs
    // and line breaks inside, no slashes after a special scheme.
    for (const auto& [url, logged] : std::initializer_list<std::pair<std::string, std::string>>{
             {" http://u:pw@h/p", " http://***@h/p"},
             {"\t\n http://u:pw@h/p ", "\t\n http://***@h/p "},
             {"HtTpS://u:pw@h/p", "HtTpS://***@h/p"},
             {"//u:pw@h/p", "//***@h/p"},
             {"\\\\u:pw@h/p", "\\\\***@h/p"},
             {"http:\\\\u:pw@h\\p", "http:\\\\***@h\\p"},
             {"http:/\\u:pw@h/p", "http:/\\***@h/p"},
             {"http:u:pw@h/p", "http:***@h/p"},
             {"wss:u:pw@h", "wss:***@h"},
             {"ht\ttp://u:pw@h/p", "ht\ttp://***@h/p"},
             {"x-app://u:pw@h/p", "x-app://***@h/p"},
             {"/u:pw@h/p", "/u:pw@h/p"},
             {"u:pw@h/p", "u:pw@h/p"},
         })
        EXPECT_EQ(platform::urlForLog(url), logged) << url;
    EXPECT_EQ(platform::urlForLog("http://" + std::string(300, 'u') + "@host/"), "http://***@host/");
    EXPECT_EQ(platform::urlForLog("http://host/" + std::string(300, 'p')),
              "http://host/" + std::string(188, 'p') + "… (312 bytes)");
    // Only a start at hand: hidden before shortened; an authority that runs past the start is hidden whole.
    const std::string user = "http://" + std::string(300, 'u') + "@host/";
    EXPECT_EQ(platform::urlForLog(user, 10000, 200), "http://***@host/… (9703 bytes)");
    EXPECT_EQ(platform::urlForLog(user.substr(0, 201), 10000, 200), "http://***… (10000 bytes)");
}

TEST_F(ObjectTest, MainThreadChecks) {
    EXPECT_TRUE(NSThread::isMainThread());
    EXPECT_EQ(NSThread::currentThread(), NSThread::mainThread());
    platform::assertMainThread("UIView setFrame");
    EXPECT_TRUE(logLines().empty());
    Ref<NSThread> workerThread, workerThreadAgain;
    bool workerIsMain = true;
    std::thread([&] {
        workerIsMain = NSThread::isMainThread();
        workerThread = NSThread::currentThread();
        workerThreadAgain = NSThread::currentThread();
        platform::assertMainThread("UIView setFrame");
    }).join();
    EXPECT_FALSE(workerIsMain);
    EXPECT_NE(workerThread, NSThread::mainThread());
    EXPECT_EQ(workerThread, workerThreadAgain);
    EXPECT_EQ(logLines(), (std::vector<std::string>{"main-thread-only call off the main thread: UIView setFrame"}));
    EXPECT_FALSE(NSThread::callStackSymbols().empty());
}

TEST_F(ObjectTest, VirtualClockStartsAtWholeMillisecondsAndOnlyMovesWhenTold) {
    double real = SystemClock().now();
    EXPECT_EQ(clock_->uptime(), 0);
    EXPECT_NEAR(clock_->now(), real, 1.0);
    double ms = clock_->now() * 1000;
    EXPECT_NEAR(ms, std::round(ms), 1e-3);
    double start = clock_->now();
    clock_->setWallOffset(86400);
    EXPECT_EQ(clock_->now(), start + 86400);
    EXPECT_EQ(clock_->uptime(), 0);
    NSThread::sleepForTimeInterval(1.5);
    EXPECT_EQ(clock_->uptime(), 1.5);
    NSThread::sleepForTimeInterval(-3);
    clock_->advanceBy(std::nan(""));
    clock_->advanceTo(1);  // never back
    EXPECT_EQ(clock_->uptime(), 1.5);
    Clock::setCurrent(nullptr);
    EXPECT_FALSE(Clock::current()->isVirtual());
}

TEST_F(ObjectTest, SaturatingCastNeverOverflows) {
    using platform::saturatingCast;
    EXPECT_EQ(saturatingCast<int32_t>(std::nan("")), 0);
    EXPECT_EQ(saturatingCast<int32_t>(1e20), INT32_MAX);
    EXPECT_EQ(saturatingCast<int32_t>(-1e20), INT32_MIN);
    EXPECT_EQ(saturatingCast<int32_t>(-2.9), -2);
    EXPECT_EQ(saturatingCast<int64_t>(9.3e18), INT64_MAX);
    EXPECT_EQ(saturatingCast<int64_t>(std::numeric_limits<double>::infinity()), INT64_MAX);
    EXPECT_EQ(saturatingCast<uint32_t>(-5.0), 0u);
    EXPECT_EQ(saturatingCast<uint64_t>(1.9e19), UINT64_MAX);
    EXPECT_EQ(saturatingCast<uint16_t>(65535.9), 65535);
    EXPECT_EQ(saturatingCast<uint8_t>(255.5), 255);
}

TEST_F(ObjectTest, LocksExcludeAndRecursiveLockReenters) {
    auto lock = NSLock::alloc()->init();
    auto recursive = NSRecursiveLock::alloc()->init();
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                std::scoped_lock guard(*lock);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 4000);
    recursive->lock();
    EXPECT_TRUE(recursive->tryLock());
    recursive->unlock();
    recursive->unlock();
    lock->lock();
    bool other = true;
    std::thread([&] { other = lock->tryLock(); }).join();
    lock->unlock();
    EXPECT_FALSE(other);
}

}  // namespace
