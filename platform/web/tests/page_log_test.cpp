// What a page writes to the log: console lines, dialogs, uncaught exceptions
// and script errors, the failures of native calls it makes and of the scripts
// its loads name, go in by their start and length; a page that floods them for
// seconds on the virtual clock, or reloads itself for seconds of real time,
// writes a bounded number of log bytes, the start of each kind kept, a new
// message in a flood written and the repeats counted. A few lines a second
// still go out whole, in order.
#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "platform/runtime/NSRunLoop.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/web/tests/WebTestSupport.h"

namespace {

using webtest::WebTest;

constexpr size_t kMiB = 1024 * 1024;

// A bridge whose call fails with the text the page gave it.
class FailingBridge : public NSObject, public JSExport {
public:
    std::vector<JSExportMethod> exportedMethods() const override {
        return {{"fail:", [](JSContext&, const std::vector<JSValue>& args) -> JSValue {
                     throw std::runtime_error(args[0].toString().value_or(""));
                 }}};
    }
};

class PageLogTest : public WebTest {
protected:
    Ref<UIWebView> load(const std::string& html) {
        auto view = webViewWithDelegate();
        view->javaScriptContext()->setObject(std::make_shared<FailingBridge>(), "bridge");
        view->loadHTMLString(html, url("http://ads.example.com/ad/page.html"));
        driver().drain();
        EXPECT_EQ(delegate->count("finish"), 1u);
        return view;
    }
    size_t loggedBytes() {
        size_t bytes = 0;
        for (const std::string& line : logCapture().messages()) bytes += line.size() + 1;
        return bytes;
    }
    // The text a page's 'start' + 1 MiB of "x" leaves in a line: its start, then its whole length.
    static std::string startOf(const std::string& start) {
        const std::string text = start + std::string(kMiB, 'x');
        return text.substr(0, 200) + "\xE2\x80\xA6 (" + std::to_string(text.size()) + " bytes)";
    }
};

TEST_F(PageLogTest, APageThatFloodsTheLogForFiveSecondsWritesUnderAMebibyteWithTheStartOfEachKind) {
    JSVirtualMachine::setExecutionTimeLimit(30);
    expectLogLine("exported JS method fail: uncaught exception: bridge start ");
    // Every 100 ms: ten 1 MiB console lines and dialogs, a 1 MiB exception,
    // a thrown object naming a 1 MiB script and a 1 MiB script that does not
    // parse; every second, a bridge call failing with 1 MiB.
    auto view = load(R"(<script>
        var big = 'x'.repeat(1 << 20), ticks = 0;
        setInterval(function () {
            for (var i = 0; i < 4; i++) console.log('log start ' + big);
            for (var i = 0; i < 3; i++) console.warn('warn start ' + big);
            for (var i = 0; i < 3; i++) alert('alert start ' + big);
            if (ticks++ % 10 == 0) try { bridge.fail('bridge start ' + big); } catch (e) {}
            throw new Error('error start ' + big);
        }, 100);
        setInterval(function () {
            throw { toString: function () { return 'thrown object'; }, sourceURL: 'url start ' + big, line: 7 };
        }, 100);
        setInterval('syntax start ' + big + ' (', 100);
    </script>)");
    driver().advance(5);

    EXPECT_LT(loggedBytes(), kMiB);
    expectBoundedLogLines();
    EXPECT_TRUE(logCapture().contains("JS log: " + startOf("log start ")));
    EXPECT_TRUE(logCapture().contains("JS warn: " + startOf("warn start ")));
    EXPECT_TRUE(logCapture().contains("JS alert: " + startOf("alert start ")));
    EXPECT_TRUE(logCapture().contains("JS exception: " + startOf("Error: error start ")));
    EXPECT_TRUE(logCapture().contains("JS exception: thrown object at " + startOf("url start ") + ":7"));
    EXPECT_TRUE(logCapture().contains("JS exception: SyntaxError"));
    EXPECT_TRUE(logCapture().contains("exported JS method fail: uncaught exception: " + startOf("bridge start ")));
    // What went over is counted, not lost without a word.
    EXPECT_GT(logCapture().count("more in 1 s)"), 0u);
}

// A creative's few lines in a second each go out whole, at once, in order.
TEST_F(PageLogTest, APageThatLogsAFewLinesHasEachWrittenAtOnceInOrder) {
    auto view = load("<script>for (var i = 0; i < 20; i++) console.log('line ' + i);</script>");
    std::vector<std::string> lines;
    for (const std::string& line : logCapture().messages())
        if (line.rfind("JS log: ", 0) == 0) lines.push_back(line);
    ASSERT_EQ(lines.size(), 20u);
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], "JS log: line " + std::to_string(i));
    // Past them within the second, a repeat only counts; a new line is written.
    eval(view, "console.log('line 3'); console.log('line 3'); console.log('new')");
    EXPECT_EQ(logCapture().count("JS log: line 3"), 1u);
    EXPECT_TRUE(logCapture().contains("JS log: new"));
    driver().advance(1);
    EXPECT_TRUE(logCapture().contains("JS log: line 3 (2 more in 1 s)"));
    // A second on, the count starts afresh. A long line's length counts
    // bytes: two for an é, four for a pair of halves, three for a lone one.
    eval(view, R"(console.log('later'); console.log('\u00e9'.repeat(150) + '\ud83d\udc7b'.repeat(50) + '\ud800'))");
    EXPECT_TRUE(logCapture().contains("JS log: later"));
    std::string e;
    for (int i = 0; i < 100; ++i) e += "\xC3\xA9";
    EXPECT_TRUE(logCapture().contains("JS log: " + e + "\xE2\x80\xA6 (503 bytes)"));
}

// A different exception and console error 3.5 s into a flood of their kinds,
// every millisecond, are written when they come, whether the flood repeats
// one line or lines that differ only by a counter; the flood's repeats are
// counted (saying when they differ in their numbers), and what was written
// and counted adds up to what the page gave.
TEST_F(PageLogTest, ADifferentMessageInAFloodOfItsKindIsWrittenWhenItComes) {
    expectLogLine("JS exception: Error: flood");
    for (const std::string counter : {"''", "' ' + n + ' failed'"}) {
        SCOPED_TRACE(counter);
        logCapture().clear();
        auto view = load("<script>var n = 0; var flood = setInterval(function () { n++; console.error('flood' + " +
                         counter + "); throw new Error('flood' + " + counter + "); }, 1);" +
                         "setTimeout(function () { console.error('the real one'); null.f(); }, 3500);</script>");
        driver().advance(3.49);
        EXPECT_FALSE(logCapture().contains("the real one"));
        driver().advance(0.02);
        EXPECT_TRUE(logCapture().contains("JS error: the real one"));
        EXPECT_TRUE(logCapture().contains("JS exception: TypeError"));
        driver().advance(1.5);
        const size_t floods = std::stoul(eval(view, "clearInterval(flood); String(n)"));
        driver().advance(2);  // the last counts are written
        EXPECT_GT(floods, 1000u);
        EXPECT_EQ(foldedCount(logCapture().messages(), "JS error: flood"), floods);
        EXPECT_EQ(foldedCount(logCapture().messages(), "JS exception: Error: flood"), floods);
        EXPECT_LT(logCapture().count("JS error: flood"), 200u);
    }
    EXPECT_TRUE(logCapture().contains(" failed (") &&
                logCapture().contains(" more in 1 s, alike but for their numbers)"));
}

// Every turn for 10 s, a navigation to an invalid URL and one over the
// bound on a URL's length: each kind folds as the page's other lines do, its
// first lines written and the rest counted exactly, in a few lines a second.
TEST_F(PageLogTest, NavigationRefusalsEveryTurnFoldAsThePagesOtherLinesDo) {
    JSVirtualMachine::setExecutionTimeLimit(30);
    expectLogLine("web view: navigation to an invalid URL ignored: \"http://[bad\"");
    expectLogLine("web view: navigation refused: its URL is 70000 bytes, over the bound of 65536");
    const size_t before = logCapture().messages().size();
    auto view = load(R"(<script>
        var long = 'a'.repeat(70000), turns = 0;
        var timer = setInterval(function () { turns++; location = 'http://[bad'; location = long; }, 1);
    </script>)");
    driver().advance(10);
    const size_t turns = std::stoul(eval(view, "clearInterval(timer); String(turns)"));
    driver().advance(2);  // the last counts are written
    EXPECT_GT(turns, 2000u);
    const std::vector<std::string> all = logCapture().messages();
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_LE(lines.size(), 1000u);
    EXPECT_EQ(foldedCount(lines, "navigation to an invalid URL ignored"), turns);
    EXPECT_EQ(foldedCount(lines, "navigation refused"), turns);
}

// A console call never throws into the page: an argument whose name,
// message, toString or JSON throws, or a revoked proxy, is logged by its
// tag or its type, and the script goes on; what the page redefines meanwhile
// (the array methods, JSON, String) is not called.
TEST_F(PageLogTest, AHostileArgumentIsLoggedAndTheScriptGoesOn) {
    auto view = load(R"(<script>
        var err = new Error('hidden');
        Object.defineProperty(err, 'name', { get: function () { throw new Error('no name'); } });
        err.toString = function () { throw new Error('no text'); };
        console.error(err);
        console.log('next', 1);
        var odd = { toJSON: function () { throw 1; }, toString: function () { throw 2; } };
        var revoked = Proxy.revocable({}, {});
        revoked.revoke();
        var fn = function () {};
        fn.toString = function () { throw 3; };
        console.warn(odd, revoked.proxy, fn, undefined);
        var saved = [Array.prototype.map, Array.prototype.join, JSON.stringify, String];
        Array.prototype.map = Array.prototype.join = JSON.stringify = String = function () { throw 4; };
        console.info({ a: 1 }, new TypeError('typed'));
        Array.prototype.map = saved[0]; Array.prototype.join = saved[1]; JSON.stringify = saved[2]; String = saved[3];
        console.log('last');
    </script>)");
    EXPECT_TRUE(logCapture().contains("JS error: [object Error]"));
    EXPECT_TRUE(logCapture().contains("JS log: next 1"));
    EXPECT_TRUE(logCapture().contains("JS warn: [object Object] object [object Function] undefined"));
    EXPECT_TRUE(logCapture().contains("JS info: {\"a\":1} TypeError: typed"));
    EXPECT_TRUE(logCapture().contains("JS log: last"));
    EXPECT_FALSE(logCapture().contains("JS exception"));
}

// A page with 20,000 scripts that are not there, and more tags than a page
// may have, that reloads itself: for 10 s of real time, its clock moving as
// real time does, it writes under 1 MiB, the first lines of each kind there
// and the rest counted. A slower machine reloads less often and writes less.
TEST_F(PageLogTest, APageThatReloadsItselfWithThousandsOfBadScriptsWritesABoundedLog) {
    if (platform::testing::kThreadSanitizerBuild) GTEST_SKIP() << "heavy, and no threads in it";
    // Building the document's 20,000 scripts' records takes more than the
    // fixture's quarter second of processor time on a busy machine: the page
    // would freeze before its reload.
    JSVirtualMachine::setExecutionTimeLimit(30);
    expectLogLine("web view: script not loaded: ");
    expectLogLine("web view: page cut at byte ");  // its first line
    std::string html = "<script>location.reload()</script>\n";
    for (int i = 0; i < 20000; ++i) html += "<script src=\"missing-" + std::to_string(i) + ".js\"></script>\n";
    for (int i = 0; i < 10001; ++i) html += "<i></i>";
    auto view = webViewWithDelegate();
    const std::string base = "file://" + home() + "/ad/";
    view->loadHTMLString(html, url(base + "page.html"));

    auto clock = std::dynamic_pointer_cast<VirtualClock>(Clock::current());
    ASSERT_TRUE(clock);
    const double start = clock->uptime();
    const auto began = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };
    // At least one reload, however slow the machine: a load takes seconds of
    // processor time here, which a busy machine stretches many times over.
    while (seconds() < 10 || delegate->count("finish") < 2) {
        ASSERT_LT(seconds(), platform::testing::hangGuard(150)) << delegate->count("finish") << " loads";
        platform::runtime::runMainPass();
        clock->advanceTo(start + seconds());
    }
    EXPECT_LT(loggedBytes(), kMiB) << delegate->count("finish") << " loads";
    EXPECT_TRUE(logCapture().contains("web view: script not loaded: " + base + "missing-0.js: no such file"));
    EXPECT_TRUE(logCapture().contains(": too many tags"));
    EXPECT_GT(logCapture().count("more in 1 s"), 0u);
    expectBoundedLogLines();
    view->setDelegate(nullptr);
    view->stopLoading();
}

// URLs a page names reach the log short and without their password: a script
// that does not load, an exception thrown from a script at such a URL, a
// navigation to an invalid one in every spelling a browser reads as a URL
// with a password.
TEST_F(PageLogTest, URLsAPageNamesAreLoggedShortAndWithoutTheirPassword) {
    // (Under the bound on a script's URL, which refuses longer ones unnamed.)
    const std::string script = "http://user:secret@ads.example.com/" + std::string(10000, 'p') + ".js";
    expectLogLine("web view: script not loaded: http://***@ads.example.com/ppp");
    expectLogLine("JS exception: thrown at http://***@ads.example.com/");
    auto view = load("<script src=\"" + script + "\"></script>");
    eval(view, "throw { toString: function () { return 'thrown'; }, sourceURL: '" +
                   hostileURL("http://ads.example.com/") + "', line: 3 }");
    // A user name longer than the text converted for the line: the authority is hidden whole.
    expectLogLine("JS exception: long at http://***… (");
    eval(view, "throw { toString: function () { return 'long'; }, sourceURL: 'http://' + 'secret'.repeat(2000) + "
               "'@ads.example.com/', line: 4 }");
    // White space around it, any case, no scheme, backslashes, no slashes:
    // each made invalid by a bad escape.
    const std::pair<std::string, std::string> spellings[] = {
        {R"( http://user:secret@h/)", R"(" http://***@h/%zz")"},
        {R"(\thttp://user:secret@h/)", R"("\thttp://***@h/%zz")"},
        {R"(HTTP://user:secret@h/)", R"("HTTP://***@h/%zz")"},
        {R"(//user:secret@h/)", R"("//***@h/%zz")"},
        {R"(http:\\\\user:secret@h/)", R"("http:\\***@h/%zz")"},
        {R"(http:user:secret@h/)", R"("http:***@h/%zz")"},
    };
    for (const auto& [spelling, logged] : spellings) {
        expectLogLine("web view: navigation to an invalid URL ignored: " + logged);
        eval(view, "location.href = '" + spelling + "%zz'");
        driver().drain();  // a turn's refusals are one line
    }
    expectBoundedLogLines();
}

}  // namespace
