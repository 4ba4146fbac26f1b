// The video store's refusals against the Trillium service on loopback, on the
// virtual clock: a refused URL's twins (signed anew, spelled otherwise) fail
// without a request while the refusal holds, but join a running download of
// the file name; another path of the name is fetched and its file given to
// every URL of it; a refusal lapses (60 s, doubling, at most an hour), so that
// a captive network's login page costs the video nothing lasting, even for
// hundreds of URLs; the refusals stay within their byte budget, and no log
// line shows a URL's password.
#include <map>

#include "Trillium/display/tests/TrilliumVideoTestSupport.h"
#include "platform/foundation/FileSystemConditions.h"
#include "platform/net/NetworkConditions.h"
#include "platform/testing/ResidentMemory.h"

using simulator::Answer;
using simulator::TrilliumVideoAds;
using simulator::TrilliumVideoFile;

class TRAVideoRefusalTest : public TrilliumVideoTest {
protected:
    // Asks for the URL and runs until the ad hears; whether it loaded.
    bool loads(const std::string& url) {
        auto ad = videoAd(url);
        store()->downloadVideoWithUrl(url, ad);
        EXPECT_TRUE(waitFor([&] { return ad->heard(); })) << url;
        return !ad->paths.empty();
    }
    // Asks for the URL; whether the ad failed inside the call.
    bool failsAtOnce(const std::string& url) {
        auto ad = videoAd(url);
        store()->downloadVideoWithUrl(url, ad);
        return ad->failures == 1;
    }

    const std::string clip = TrilliumVideoAds::mp4File(TrilliumVideoFile::Valid, 40);
};

TEST_F(TRAVideoRefusalTest, SignedTwinsOfARefusedUrlFailAtOnceWithoutARequest) {
    // Announced over the cap (with the space for it), and a login page, each
    // asked by a signed URL as a server that signs every answer names it.
    platform::testing::FileSystemConditions::setFreeSpace(TRAAdSDKUtils::videoDestinationDirectoryPath(), 6000000000);
    videos.serveFile("huge.mp4", Answer::ok(clip).header("Content-Length", "5000000000"));
    videos.serveFile("page.mp4", TrilliumVideoAds::loginPage());
    for (const std::string file : {"huge.mp4", "page.mp4"}) {
        EXPECT_FALSE(loads(videos.videoUrl(file + "?sig=1")));
        // Another signature, none, a fragment, the scheme in capitals.
        for (const std::string& twin : {videos.videoUrl(file + "?sig=2&exp=9"), videos.videoUrl(file),
                                       videos.videoUrl(file + "#t=5"), "HTTP" + videos.videoUrl(file).substr(4)})
            EXPECT_TRUE(failsAtOnce(twin)) << twin;
        EXPECT_EQ(videos.fileRequests(file).size(), 1u) << file;
        EXPECT_EQ(store()->getVideosDBCopy().count(), 0u);
    }
    const std::string page = videos.videoUrl("page.mp4");
    EXPECT_TRUE(logCapture().contains("Video URL " + page +
                                      " is refused for 60 s: asks of it, whatever their query, fail without a "
                                      "request until then."));
    EXPECT_TRUE(logCapture().contains("Video download of " + page + "?sig=2&exp=9 is not tried: " + page +
                                      " was refused 0 s ago (the file is not a playable video ("));
    EXPECT_TRUE(logCapture().contains(") and is fetched again only after 60 s more; the video ad fails."));

    // A failure that is no refusal is tried again at the next ask.
    videos.serveFile("gone.mp4", Answer::withStatus(404));
    EXPECT_FALSE(loads(videos.videoUrl("gone.mp4?sig=1")));
    EXPECT_FALSE(loads(videos.videoUrl("gone.mp4?sig=2")));
    EXPECT_EQ(videos.fileRequests("gone.mp4").size(), 2u);
}

TEST_F(TRAVideoRefusalTest, AnotherPathOfTheNameIsFetchedAndItsFileGivenToTheRefusedUrl) {
    videos.serveFile("clip.mp4", TrilliumVideoAds::loginPage());
    service.server().route("GET", "/v2/clip.mp4", Answer::ok(clip));
    EXPECT_FALSE(loads(videos.videoUrl("clip.mp4?sig=a")));

    EXPECT_TRUE(loads(service.server().url("/v2/clip.mp4?sig=b")));
    EXPECT_EQ(service.server().requestsTo("/v2/clip.mp4").size(), 1u);
    EXPECT_EQ(contents(finalPath("clip.mp4")), clip);
    // The refused URL gets the loaded file at once, inside the call.
    auto refused = videoAd("refused");
    store()->downloadVideoWithUrl(videos.videoUrl("clip.mp4?sig=c"), refused);
    EXPECT_EQ(refused->paths, std::vector<std::string>{finalPath("clip.mp4")});

    // Without the file, the refusal still holds for its URL alone.
    NSFileManager::defaultManager()->removeItemAtPath(finalPath("clip.mp4"));
    EXPECT_TRUE(failsAtOnce(videos.videoUrl("clip.mp4?sig=d")));
    EXPECT_EQ(videos.fileRequests("clip.mp4").size(), 1u);
}

TEST_F(TRAVideoRefusalTest, ALoginPageThenTheRealFileLoadsOnceTheRefusalLapses) {
    videos.serveFile("clip.mp4", std::vector<Answer>{TrilliumVideoAds::loginPage(), Answer::ok(clip)});
    EXPECT_FALSE(loads(videos.videoUrl("clip.mp4?sig=1")));
    driver().advance(59.5);
    EXPECT_TRUE(failsAtOnce(videos.videoUrl("clip.mp4?sig=2")));
    EXPECT_EQ(videos.fileRequests("clip.mp4").size(), 1u);

    driver().advance(0.5);
    EXPECT_TRUE(loads(videos.videoUrl("clip.mp4?sig=3")));
    EXPECT_EQ(videos.fileRequests("clip.mp4").size(), 2u);
    EXPECT_EQ(contents(finalPath("clip.mp4")), clip);
    EXPECT_FALSE(exists(partialPath("clip.mp4")));
    EXPECT_TRUE(logCapture().contains("The refusal of video URL " + videos.videoUrl("clip.mp4") +
                                      " has lapsed; it is tried again."));

    // A URL that brought the video starts afresh: a later login page holds
    // it back a minute again, not two.
    NSFileManager::defaultManager()->removeItemAtPath(finalPath("clip.mp4"));
    videos.serveFile("clip.mp4", std::vector<Answer>{TrilliumVideoAds::loginPage(), Answer::ok(clip)});
    EXPECT_FALSE(loads(videos.videoUrl("clip.mp4?sig=4")));
    driver().advance(60);
    EXPECT_TRUE(loads(videos.videoUrl("clip.mp4?sig=5")));
    EXPECT_EQ(videos.fileRequests("clip.mp4").size(), 4u);
}

TEST_F(TRAVideoRefusalTest, AUrlThatStaysBadIsFetchedAFewTimesAnHour) {
    videos.serveFile("clip.mp4", TrilliumVideoAds::loginPage());
    // An ad asking every 30 s, each time with a new signature, for three hours.
    std::vector<int> fetchedAt;
    for (int second = 0; second <= 3 * 3600; second += 30) {
        size_t before = videos.fileRequests("clip.mp4").size();
        EXPECT_FALSE(loads(videos.videoUrl("clip.mp4?sig=" + std::to_string(second))));
        if (videos.fileRequests("clip.mp4").size() > before) fetchedAt.push_back(second);
        driver().advance(30);
    }
    // Holds of 60, 120, 240, 480, 960, 1920 s, then an hour each.
    EXPECT_EQ(fetchedAt, (std::vector<int>{0, 60, 180, 420, 900, 1860, 3780, 7380}));
    EXPECT_EQ(store()->getVideosDBCopy().count(), 0u);
    EXPECT_TRUE(logCapture().contains("Video URL " + videos.videoUrl("clip.mp4") + " is refused for 3600 s"));
}

TEST_F(TRAVideoRefusalTest, ARefusedUrlAskedDuringAnotherPathsDownloadGetsThatFile) {
    videos.serveFile("clip.mp4", TrilliumVideoAds::loginPage());
    service.server().route("GET", "/v2/clip.mp4", Answer::stall(Answer::ok(clip)));
    EXPECT_FALSE(loads(videos.videoUrl("clip.mp4?sig=a")));
    log.clear();

    auto other = videoAd("other");
    auto refused = videoAd("refused");
    store()->downloadVideoWithUrl(service.server().url("/v2/clip.mp4?sig=b"), other);
    ASSERT_TRUE(waitFor([&] { return service.server().stalledCount() == 1; }));
    store()->downloadVideoWithUrl(videos.videoUrl("clip.mp4?sig=c"), refused);
    EXPECT_FALSE(refused->heard());
    service.server().releaseStalled();
    EXPECT_TRUE(waitFor([&] { return other->heard() && refused->heard(); }));
    EXPECT_EQ(log, (std::vector<std::string>{"refused loaded", "other loaded"}));
    EXPECT_EQ(refused->paths, std::vector<std::string>{finalPath("clip.mp4")});
    EXPECT_EQ(videos.fileRequests("clip.mp4").size(), 1u);
}

TEST_F(TRAVideoRefusalTest, EscapedDottedAndDefaultPortSpellingsOfARefusedUrlMakeNoRequest) {
    videos.serveFile("clip.mp4", TrilliumVideoAds::loginPage());
    EXPECT_FALSE(loads(videos.videoUrl("clip.mp4?sig=1")));
    const std::string origin = service.server().url("");
    for (const std::string path :
         {"/videos/%63lip.mp4", "/videos/clip%2Emp4", "/videos/clip%2emp4?sig=2", "/%76ideos/%63%6c%69p.mp4",
          "/videos/./clip.mp4", "/videos/x/../clip.mp4", "/a/b/../../videos/clip.mp4", "/./videos/%2E/clip.mp4",
          "/videos/%2e%2e/videos/clip.mp4"})
        EXPECT_TRUE(failsAtOnce(origin + path)) << path;
    // Case counts in the path, and an escaped "/" or ":" is no separator.
    service.server().setFallback([](const simulator::RecordedRequest&) { return Answer::withStatus(404); });
    for (const std::string path : {"/videos/Clip.mp4", "/videos%2Fclip.mp4", "/videos/clip%3A.mp4"})
        EXPECT_FALSE(loads(origin + path)) << path;
    EXPECT_EQ(service.server().requestCount(), 4u);

    // The default port, written out, empty or with leading zeros, names the
    // same URL, and so does the host in any case.
    store()->rememberRefusedVideo("http://127.0.0.1/v/a.mp4", "a test");
    store()->rememberRefusedVideo("HTTPS://LocalHost:443/v/b.mp4", "a test");
    for (const std::string url : {"http://127.0.0.1:80/v/a.mp4", "HTTP://127.0.0.1:/v/a.mp4?x",
                                   "http://127.0.0.1:0080/v/./a.mp4", "https://localhost/v/b.mp4",
                                   "https://%6Cocalhost:00443/v/b.mp4#t"})
        EXPECT_TRUE(failsAtOnce(url)) << url;
    EXPECT_EQ(service.server().requestCount(), 4u);
}

TEST_F(TRAVideoRefusalTest, NoLogLineHoldsAUrlsPassword) {
    const auto withUser = [&](const std::string& file) {
        return "http://ad:secret@" + videos.videoUrl(file).substr(7);
    };
    platform::testing::FileSystemConditions::setFreeSpace(TRAAdSDKUtils::videoDestinationDirectoryPath(), 6000000000);
    videos.serveFile("huge.mp4", Answer::ok(clip).header("Content-Length", "5000000000"));
    videos.serveFile("page.mp4", TrilliumVideoAds::loginPage());
    videos.serveFile("gone.mp4", Answer::withStatus(404));
    for (const std::string file : {"huge.mp4", "page.mp4", "gone.mp4"}) {
        EXPECT_FALSE(loads(withUser(file + "?sig=1")));
        EXPECT_FALSE(loads(withUser(file + "?sig=2")));
    }
    EXPECT_TRUE(failsAtOnce("ftp://ad:secret@127.0.0.1/clip.mp4"));
    EXPECT_TRUE(failsAtOnce(withUser("")));
    // The over-cap answer, the refusals, the refused asks, the 404 and the two bad URLs.
    for (const std::string line :
         {"the answer from http://***@127.0.0.1:", "Video download of http://***@127.0.0.1:",
          "Video URL http://***@127.0.0.1:", " is not tried: http://***@127.0.0.1:", "failed: the server answered 404",
          "\"ftp://***@127.0.0.1/clip.mp4\" is not an http", "/videos/\" names no file"})
        EXPECT_TRUE(logCapture().contains(line)) << line;
    for (const std::string& message : logCapture().messages())
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
}

TEST_F(TRAVideoRefusalTest, ThreeHundredBadUrlsAskedEvery30sForAnHourAreFetchedAtMost8TimesEach) {
    // A captive network answers every video with its login page.
    service.server().setFallback([](const simulator::RecordedRequest&) { return TrilliumVideoAds::loginPage(); });
    const int urls = 300;
    for (int second = 0; second < 3600; second += 30) {
        for (int i = 0; i < urls; ++i) {
            auto ad = videoAd("ad");
            store()->downloadVideoWithUrl(service.server().url("/captive/page" + std::to_string(i) + ".mp4?sig=" +
                                                               std::to_string(second)),
                                          ad);
            EXPECT_TRUE(ad->failures == 1 || waitFor([&] { return ad->failures == 1; })) << i << " at " << second;
        }
        driver().advance(30);
    }
    std::map<std::string, int> fetches;
    for (const auto& request : service.server().requests()) ++fetches[request.path];
    EXPECT_EQ(fetches.size(), static_cast<size_t>(urls));
    for (const auto& [path, count] : fetches) EXPECT_LE(count, 8) << path;
}

TEST_F(TRAVideoRefusalTest, RefusalsStayWithinTheirByteBudgetWhateverTheUrlsLength) {
    platform::testing::NetworkConditions::set(NetworkState::None);
    // The first eight URLs 1 MiB long: kept whole, they alone would take 8 MiB.
    const std::string longPath(1 << 20, 'p');
    const auto url = [&](size_t i) {
        return "http://video.example/page" + std::to_string(i) + (i < 8 ? "/" + longPath : "") + "/clip.mp4";
    };
    const size_t most = TRAVideosManager::kMaximumRefusals;
    size_t before = platform::testing::allocatedBytes();
    for (size_t i = 0; i <= most; ++i) {
        store()->rememberRefusedVideo(url(i), "a test");
        if (i == 0) driver().advance(1);
    }
    // The refusals, and the log capture's lines.
    EXPECT_LT(platform::testing::allocatedBytes(), before + TRAVideosManager::kRefusalBudgetBytes + (1u << 20));
    // The refusal ending first gave way to the last; the second holds. (No
    // network: an ask that is not refused fails at its start.)
    EXPECT_TRUE(failsAtOnce(url(0)));
    EXPECT_TRUE(failsAtOnce(url(1) + "?sig=2"));
    EXPECT_TRUE(failsAtOnce(url(most) + "?sig=2"));
    EXPECT_EQ(logCapture().count("failed: no network connection."), 1u);
    EXPECT_TRUE(logCapture().contains("Video download of http://video.example/page0/"));
    EXPECT_EQ(logCapture().count("is not tried"), 2u);
}
