#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/foundation/NSData.h"
#include "platform/runtime/NSDate.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSException.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/VirtualClock.h"

namespace fs = std::filesystem;

namespace {

class TempFolder {
public:
    TempFolder() {
        std::string tmpl = (fs::temp_directory_path() / "foundation-data-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempFolder() { fs::remove_all(path_); }
    std::string file(const std::string& name) const { return (fs::path(path_) / name).string(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(NSDataBase64, EncodesTheStandardVectors) {
    // The test vectors of the base64 standard.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(NSData::dataWithString(plain).base64EncodedStringWithOptions(0), encoded);
        auto decoded = NSData::initWithBase64EncodedString(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(decoded->toString(), plain);
    }
    // The whole alphabet, both extra characters, and no line breaks in long output.
    const std::vector<uint8_t> bytes{0xfb, 0xff, 0xbf, 0x00};
    EXPECT_EQ(NSData(bytes).base64EncodedStringWithOptions(0), "+/+/AA==");
    const std::string longText(300, 'x');
    EXPECT_EQ(NSData::dataWithString(longText).base64EncodedStringWithOptions(0).find('\n'), std::string::npos);
}

TEST(NSDataBase64, RejectsMalformedInputUnlessAskedToIgnore) {
    EXPECT_FALSE(NSData::initWithBase64EncodedString("Zm9v YmFy"));
    EXPECT_FALSE(NSData::initWithBase64EncodedString("Zm9vY"));     // truncated
    EXPECT_FALSE(NSData::initWithBase64EncodedString("Zg"));        // unpadded
    EXPECT_FALSE(NSData::initWithBase64EncodedString("Zg==Zg=="));  // data after padding
    EXPECT_FALSE(NSData::initWithBase64EncodedString("Z==="));
    EXPECT_FALSE(NSData::initWithBase64EncodedString("Zm9v\xff"));
    auto lenient = NSData::initWithBase64EncodedString("Zm9v\nYmFy !", platform::NSDataBase64DecodingIgnoreUnknownCharacters);
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->toString(), "foobar");
}

TEST(NSData, MutationCopiesSharedStorage) {
    NSData a = NSData::dataWithString("hello");
    NSData b = a;
    b.mutableBytes()[0] = 'j';
    EXPECT_EQ(a.toString(), "hello");
    EXPECT_EQ(b.toString(), "jello");
    b.appendData(b);
    EXPECT_EQ(b.toString(), "jellojello");
    b.setLength(2);
    EXPECT_EQ(b.toString(), "je");
    EXPECT_EQ(a.subdataWithRange(3, 100).toString(), "lo");
    EXPECT_EQ(a.subdataWithRange(10, 1).length(), 0u);
    NSData empty;
    EXPECT_NE(empty.bytes(), nullptr);
    EXPECT_EQ(NSData().description(), "<>");
}

TEST(NSDataFiles, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
    TempFolder dir;
    const std::string path = dir.file("state.bin");
    ASSERT_TRUE(NSData::dataWithString("old contents").writeToFile(path, true));
    ASSERT_TRUE(NSData::dataWithString("new").writeToFile(path, true));
    auto read = NSData::dataWithContentsOfFile(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->toString(), "new");
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) ++entries, (void)e;
    EXPECT_EQ(entries, 1u);

    ASSERT_TRUE(NSData::dataWithString("plain").writeToFile(dir.file("plain.bin"), false));
    EXPECT_EQ(NSData::dataWithContentsOfFile(dir.file("plain.bin"))->toString(), "plain");
}

TEST(NSDataFiles, FailuresReturnFalseOrNull) {
    TempFolder dir;
    EXPECT_FALSE(NSData::dataWithContentsOfFile(dir.file("missing")));
    EXPECT_FALSE(NSData::dataWithContentsOfFile(dir.path()));  // a folder is not data
    EXPECT_FALSE(NSData::dataWithString("x").writeToFile(dir.file("no/such/folder/f"), true));
    EXPECT_FALSE(NSData::dataWithString("x").writeToFile(dir.file("no/such/folder/f"), false));
    EXPECT_FALSE(NSData::dataWithString("x").writeToFile("", true));
    // Writing over a folder fails and keeps it.
    fs::create_directory(dir.file("folder"));
    EXPECT_FALSE(NSData::dataWithString("x").writeToFile(dir.file("folder"), true));
    EXPECT_TRUE(fs::is_directory(dir.file("folder")));
}

TEST(NSDataFiles, EmptyAndBinaryRoundTrip) {
    TempFolder dir;
    std::vector<uint8_t> bytes(70000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(NSData(bytes).writeToFile(dir.file("b"), true));
    EXPECT_EQ(NSData::dataWithContentsOfFile(dir.file("b"))->vector(), bytes);
    ASSERT_TRUE(NSData().writeToFile(dir.file("e"), true));
    EXPECT_EQ(NSData::dataWithContentsOfFile(dir.file("e"))->length(), 0u);
}

TEST(NSDate, ReferenceDatesAndArithmetic) {
    const NSDate d = NSDate::dateWithTimeIntervalSince1970(978307200.0 + 10);
    EXPECT_DOUBLE_EQ(d.timeIntervalSinceReferenceDate(), 10);
    EXPECT_EQ(NSDate::dateWithTimeIntervalSinceReferenceDate(10), d);
    EXPECT_DOUBLE_EQ(d.dateByAddingTimeInterval(5).timeIntervalSinceDate(d), 5);
    EXPECT_EQ(d.compare(d.dateByAddingTimeInterval(1)), NSComparisonResult::OrderedAscending);
    EXPECT_EQ(d.compare(d), NSComparisonResult::OrderedSame);
    EXPECT_EQ(NSDate().description(), "2001-01-01 00:00:00 +0000");
    EXPECT_EQ(NSDate::distantFuture().description(), "4001-01-01 00:00:00 +0000");
    EXPECT_TRUE(NSDate::distantPast() < NSDate());
    EXPECT_EQ(NSDate::dateWithTimeIntervalSince1970(-1).description(), "1969-12-31 23:59:59 +0000");
    // Out-of-range values still describe without undefined behaviour.
    EXPECT_FALSE(NSDate::dateWithTimeIntervalSince1970(std::nan("")).description().empty());
    EXPECT_FALSE(NSDate::dateWithTimeIntervalSince1970(1e300).description().empty());
}

TEST(NSDate, NowComesFromTheInjectableClock) {
    auto clock = std::make_shared<platform::VirtualClock>();
    Clock::setCurrent(clock);
    const NSDate start = NSDate::date();
    EXPECT_DOUBLE_EQ(start.timeIntervalSince1970(), clock->now());
    clock->advanceBy(301);
    EXPECT_DOUBLE_EQ(NSDate::date().timeIntervalSinceDate(start), 301);
    EXPECT_DOUBLE_EQ(start.timeIntervalSinceNow(), -301);
    EXPECT_DOUBLE_EQ(NSDate::dateWithTimeIntervalSinceNow(5).timeIntervalSinceDate(start), 306);
    Clock::setCurrent(nullptr);
}

TEST(NSError, DescriptionAndLocalizedDescription) {
    auto plain = NSError::errorWithDomain(NSCocoaErrorDomain, 516);
    EXPECT_EQ(plain->localizedDescription(), "The operation couldn\u2019t be completed. (NSCocoaErrorDomain error 516.)");
    auto described = NSError::errorWithDomain(
        NSURLErrorDomain, -1009,
        Value::dictionary({{NSLocalizedDescriptionKey, "The Internet connection appears to be offline."},
                           {NSErrorFailingURLStringKey, "http://example.invalid/"}}));
    EXPECT_EQ(described->localizedDescription(), "The Internet connection appears to be offline.");
    EXPECT_EQ(described->description(),
              "Error Domain=NSURLErrorDomain Code=-1009 \"The Internet connection appears to be offline.\" "
              "UserInfo={NSLocalizedDescriptionKey=The Internet connection appears to be offline., "
              "NSErrorFailingURLStringKey=http://example.invalid/}");
    EXPECT_EQ(plain->description(),
              "Error Domain=NSCocoaErrorDomain Code=516 \"The operation couldn\u2019t be completed. "
              "(NSCocoaErrorDomain error 516.)\" UserInfo={}");
    EXPECT_TRUE(plain->isEqual(*NSError::errorWithDomain(NSCocoaErrorDomain, 516)));
    EXPECT_FALSE(plain->isEqual(*NSError::errorWithDomain(NSCocoaErrorDomain, 4)));
    EXPECT_EQ(std::string(platform::NSErrorFailingURLStringKey), "NSErrorFailingURLStringKey");
}

// "%@" of an error is what logs show: a failing URL of any length, its
// password hidden, and a server's long message, by their starts and lengths.
TEST(NSError, DescriptionShortensItsTextsAndHidesTheFailingURLsPassword) {
    const std::string url = "http://user:secret@host/" + std::string(1 << 20, 'p');
    auto error = NSError::errorWithDomain(NSURLErrorDomain, -1001,
                                          Value::dictionary({{NSLocalizedDescriptionKey, std::string(1 << 20, 'm')},
                                                             {NSErrorFailingURLKey, Value(NSURL::URLWithString(url))},
                                                             {NSErrorFailingURLStringKey, url}}));
    const std::string text = error->description();
    EXPECT_LT(text.size(), 1024u);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(text.find("user"), std::string::npos);
    EXPECT_NE(text.find("NSErrorFailingURLStringKey=http://***@host/ppp"), std::string::npos);
    EXPECT_NE(text.find("(1048576 bytes)"), std::string::npos);
}

TEST(NSException, RaisesARuntimeErrorWithNameAndReason) {
    try {
        NSException::raise(NSInvalidArgumentException, "bad size");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        const auto* ns = dynamic_cast<const NSException*>(&e);
        ASSERT_NE(ns, nullptr);
        EXPECT_EQ(ns->name(), "NSInvalidArgumentException");
        EXPECT_EQ(ns->reason(), "bad size");
        EXPECT_EQ(std::string(e.what()), "NSInvalidArgumentException: bad size");
    }
    EXPECT_EQ(std::string(NSRangeException), "NSRangeException");
    EXPECT_EQ(std::string(NSInternalInconsistencyException), "NSInternalInconsistencyException");
}

// Transfers and queue workers are detached and may still run while the process
// exits: the shared empty values they copy must outlive the exit handlers.
// The check runs after every exit handler registered later, so it sees the
// state a worker would see at the very end.
void useSharedEmptiesAtExit() {
    NSData empty;
    NSData copy = empty;
    if (copy.length() != 0) std::_Exit(3);
    Value none = Value::null();
    if (!none.isNull()) std::_Exit(4);
}

TEST(NSDataDeathTest, SharedEmptiesOutliveTheExitHandlers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(useSharedEmptiesAtExit);
            { NSData made; }  // makes the shared empty storage, holding nothing
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
