#include "app/linux/proxydetect.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/logging.h"
#include "support/scriptedtcpserver.h"
#include "support/logcapture.h"
#include "support/testfiles.h"

namespace vexalo {
namespace {

// Sets (or, with nullptr, removes) environment variables and puts them back afterwards.
class ScopedEnv {
 public:
  ScopedEnv& Set(const char* name, const char* value) {
    const char* old = getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
    return *this;
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// No proxy variables at all, so that only what a test sets is seen.
void ClearProxyEnv(ScopedEnv* env) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy",
                           "NO_PROXY", "ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    env->Set(name, nullptr);
  }
}

// A home folder holding a Firefox profile, with the default-browser answer forced.
class FirefoxHome {
 public:
  explicit FirefoxHome(bool firefox_is_default = true) {
    env_.Set("HOME", home_.path().c_str());
    SetFirefoxDefaultBrowserOverride(firefox_is_default);
    mkdir((home_ / ".mozilla").c_str(), 0700);
    mkdir(base().c_str(), 0700);
  }
  ~FirefoxHome() { SetFirefoxDefaultBrowserOverride(std::nullopt); }

  std::string base() const { return home_ / ".mozilla/firefox"; }
  void WriteProfilesIni(const std::string& text) const {
    WriteFile(base() + "/profiles.ini", text);
  }
  // One relative profile "p.default" marked as the default, holding `prefs` as prefs.js.
  std::string WriteProfile(const std::string& prefs) const {
    WriteProfilesIni("[Profile0]\nName=default\nIsRelative=1\nPath=p.default\nDefault=1\n");
    std::string folder = base() + "/p.default";
    mkdir(folder.c_str(), 0700);
    WriteFile(folder + "/prefs.js", prefs);
    return folder + "/";
  }

 private:
  TempDir home_;
  ScopedEnv env_;
};

std::string Pref(const std::string& name, const std::string& value) {
  return "user_pref(\"network.proxy." + name + "\", " + value + ");\n";
}

TEST(ProxyUrlTest, ParsesOnlyHttpAndHttpsUrls) {
  struct Case {
    const char* url;
    const char* host;
    uint16_t port;
    const char* path;
    bool secure;
  } cases[] = {
      {"http://example.com", "example.com", 80, "/", false},
      {"https://example.com", "example.com", 80, "/", true},  // port 80 also for https
      {"https://talk.example.com:5222/", "talk.example.com", 5222, "/", true},
      {"http://h:8080", "h", 8080, "", false},
      {"http://h:8080x/y", "h", 8080, "x/y", false},
      {"http://h/a:b", "h", 80, "/a:b", false},
      {"http://h:/p", "h", 80, "/p", false},
      {"http://h:65535/", "h", 65535, "/", false},
      // A port that does not fit would point somewhere else: the URL is not used.
      {"http://h:65536/", "", 80, "", false},
      {"http://h:99999999999999999999/", "", 80, "", false},
      {"HTTP://example.com/", "", 80, "", false},  // the prefix is compared exactly
      {"ftp://example.com/", "", 80, "", false},
      {"example.com:80", "", 80, "", false},
      {"", "", 80, "", false},
  };
  for (const Case& c : cases) {
    ProxyUrl url = ProxyUrl::Parse(c.url);
    EXPECT_EQ(url.host, c.host) << c.url;
    EXPECT_EQ(url.port, c.port) << c.url;
    EXPECT_EQ(url.path, c.path) << c.url;
    EXPECT_EQ(url.secure, c.secure) << c.url;
  }
}

TEST(ProxyBypassListTest, MatchesDomainsNetworksPortsAndPatterns) {
  struct Case {
    const char* url;
    const char* list;
    char separator;
    bool matches;
  } cases[] = {
      // A dot and a domain: longer hosts ending in it, never the bare domain.
      {"http://www.corp.example/", ".corp.example", ',', true},
      {"http://a.b.CORP.example/", ".corp.EXAMPLE", ',', true},
      {"http://corp.example/", ".corp.example", ',', false},
      {"http://xcorp.example/", ".corp.example", ',', false},
      // Networks compare the resolved host (numeric here, so no DNS is asked).
      {"http://10.200.3.4/", "10.0.0.0/8", ',', true},
      {"http://11.0.0.1/", "10.0.0.0/8", ',', false},
      {"http://10.255.255.255/", "10.0.0.0/8", ',', true},
      {"http://192.168.1.77/", "192.168.1.0/24", ' ', true},
      {"http://192.168.2.1/", "192.168.1.0/24", ' ', false},
      {"http://127.0.0.1/", "localhost, 127.0.0.1", ',', true},
      {"http://127.0.0.2/", "localhost, 127.0.0.1", ',', false},  // no prefix: /32
      {"http://127.0.0.2/", "127.0.0.1/99", ',', false},          // above 32: /32
      {"http://8.8.8.8/", "1.2.3.4/0", ',', true},                // 0 bits: everything
      {"http://8.8.8.8/", "1.2.3.4/-5", ',', true},               // negative: 0 bits
      {"http://1.2.3.4/", "1.2.3.400", ',', false},               // not a network
      // A port after a colon must be the URL's.
      {"http://proxyhost:8080/", "proxyhost:8080", ',', true},
      {"http://proxyhost/", "proxyhost:8080", ',', false},
      {"http://proxyhost:8080/", ":8080", ',', false},
      {"http://proxyhost:8080/", "proxyhost:", ',', false},
      {"https://10.1.2.3:5222/", "10.0.0.0/8:5222", ',', true},
      {"https://10.1.2.3:5223/", "10.0.0.0/8:5222", ',', false},
      // Patterns: '*' at the end matches the rest, elsewhere one or more characters.
      {"http://www.example.com/", "*.example.com", ',', true},
      {"http://a.b.example.com/", "*.example.com", ',', true},
      {"http://example.com/", "*.example.com", ',', false},
      {"http://intranet/", "intra*", ',', true},
      {"http://intra/", "intra*", ',', true},
      {"http://INTRANET/", "intranet", ',', true},
      {"http://intranet2/", "intranet", ',', false},
      {"http://abc/", "a*c", ',', true},
      {"http://ac/", "a*c", ',', false},
      {"http://anything/", "*", ',', true},
      // Splitting: white space around entries, empty entries, the other separator.
      {"http://b.example/", "  a.example ,, b.example  ", ',', true},
      {"http://b.example/", "a.example b.example", ',', false},
      {"http://b.example/", "a.example b.example", ' ', true},
      {"http://b.example/", "", ',', false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProxyBypassListMatches(ProxyUrl::Parse(c.url), c.list, c.separator), c.matches)
        << c.url << " against \"" << c.list << "\"";
  }
  // Entries of 256 characters or more are passed over.
  std::string long_entry(255, 'a');
  ProxyUrl long_host = ProxyUrl::Parse("http://" + long_entry + "/");
  EXPECT_TRUE(ProxyBypassListMatches(long_host, long_entry, ','));
  ProxyUrl longer_host = ProxyUrl::Parse("http://" + long_entry + "a/");
  EXPECT_FALSE(ProxyBypassListMatches(longer_host, long_entry + "a", ','));
}

TEST(ParseProxyListTest, ChoosesByKindThenOrder) {
  struct Case {
    const char* list;
    ProxyType type;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"http=127.0.0.1:3128 socks=127.0.0.2:1080 127.0.0.3:8080", PROXY_SOCKS5, "127.0.0.2", 1080},
      {"127.0.0.3:8080 https=127.0.0.4:443", PROXY_HTTPS, "127.0.0.4", 443},
      {"127.0.0.3:8080 127.0.0.5:8081", PROXY_UNKNOWN, "127.0.0.3", 8080},  // first of a kind
      {"SOCKS=127.0.0.2:1080", PROXY_SOCKS5, "127.0.0.2", 1080},
      {"ftp=127.0.0.6:21", PROXY_UNKNOWN, "127.0.0.6", 21},
      // A semicolon is no separator: the port text does not end the entry.
      {"127.0.0.1:3128;127.0.0.2:3129", PROXY_NONE, "", 0},
      {"127.0.0.1:0x50", PROXY_UNKNOWN, "127.0.0.1", 80},
      {"127.0.0.1:010", PROXY_UNKNOWN, "127.0.0.1", 8},
      {"127.0.0.1:65535", PROXY_UNKNOWN, "127.0.0.1", 65535},
      // Ports that cannot be one are skipped rather than cut to 16 bits.
      {"127.0.0.1:65536", PROXY_NONE, "", 0},
      {"127.0.0.1:4294967376", PROXY_NONE, "", 0},
      {"127.0.0.1:0", PROXY_NONE, "", 0},
      {"127.0.0.1:", PROXY_NONE, "", 0},
      {"127.0.0.1:-80", PROXY_NONE, "", 0},
      {"127.0.0.1: 80", PROXY_NONE, "", 0},
      {"127.0.0.1:089", PROXY_NONE, "", 0},
      {"127.0.0.1", PROXY_NONE, "", 0},
      {"socks=:1080", PROXY_NONE, "", 0},
      {"socks=pro\x01xy:1080", PROXY_NONE, "", 0},
      {"", PROXY_NONE, "", 0},
      {"   ", PROXY_NONE, "", 0},
      {"  127.0.0.1:3128  ", PROXY_UNKNOWN, "127.0.0.1", 3128},
  };
  for (const Case& c : cases) {
    ProxyListEntry entry = ChooseFromProxyList(c.list);
    EXPECT_EQ(entry.type, c.type) << c.list;
    EXPECT_EQ(entry.host, c.host) << c.list;
    EXPECT_EQ(entry.port, c.port) << c.list;
  }
  // Entries longer than 1,023 characters are skipped.
  std::string long_host(1020, 'h');
  EXPECT_EQ(ChooseFromProxyList(long_host + ":80").type, PROXY_UNKNOWN);
  EXPECT_EQ(ChooseFromProxyList(long_host + "h:80").type, PROXY_NONE);

  ProxySettings proxy;
  EXPECT_TRUE(ParseProxyList("socks=127.0.0.2:1080", &proxy));
  EXPECT_EQ(proxy.type, PROXY_SOCKS5);
  EXPECT_EQ(proxy.address.ToString(), "127.0.0.2:1080");
  EXPECT_EQ(proxy.address.ip(), 0x7F000002u);
  ProxySettings untouched;
  EXPECT_FALSE(ParseProxyList("nothing", &untouched));
  EXPECT_EQ(untouched.type, PROXY_NONE);
}

TEST(ParseProxyListTest, MapsLibproxyAnswers) {
  struct Case {
    std::vector<std::string> answers;
    ProxyType type;
    const char* host;
    uint16_t port;
  } cases[] = {
      {{"direct://"}, PROXY_NONE, "", 0},
      {{"http://127.0.0.1:3128"}, PROXY_UNKNOWN, "127.0.0.1", 3128},
      {{"http://127.0.0.1:3128", "direct://"}, PROXY_UNKNOWN, "127.0.0.1", 3128},
      {{"http://proxy.test"}, PROXY_UNKNOWN, "proxy.test", 80},
      {{"https://127.0.0.1:8443"}, PROXY_HTTPS, "127.0.0.1", 8443},
      {{"socks5://127.0.0.1:1080"}, PROXY_SOCKS5, "127.0.0.1", 1080},
      {{"socks://127.0.0.1"}, PROXY_SOCKS5, "127.0.0.1", 1080},
      {{"http://127.0.0.1:3128", "https://127.0.0.2:3129", "socks5://127.0.0.3:1080"},
       PROXY_SOCKS5,
       "127.0.0.3",
       1080},
      {{"http://a.test:1", "http://b.test:2"}, PROXY_UNKNOWN, "a.test", 1},
      // Credentials are dropped; user name and password come from the user's options only.
      {{"http://alice:secret@127.0.0.1:3128/"}, PROXY_UNKNOWN, "127.0.0.1", 3128},
      {{"http://a%40b:p@ss@127.0.0.1:3128"}, PROXY_UNKNOWN, "127.0.0.1", 3128},
      // What cannot be used here is passed over.
      {{"socks4://127.0.0.1:1080"}, PROXY_NONE, "", 0},
      {{"http://[::1]:3128"}, PROXY_NONE, "", 0},
      {{"http://127.0.0.1:70000"}, PROXY_NONE, "", 0},
      {{"http://127.0.0.1:0"}, PROXY_NONE, "", 0},
      {{"http://127.0.0.1:31x"}, PROXY_NONE, "", 0},
      {{"http://:3128"}, PROXY_NONE, "", 0},
      {{"http://pro xy:3128"}, PROXY_NONE, "", 0},
      {{"127.0.0.1:3128"}, PROXY_NONE, "", 0},
      {{}, PROXY_NONE, "", 0},
  };
  for (const Case& c : cases) {
    ProxyListEntry entry = ChooseFromProxyUrls(c.answers);
    std::string what = c.answers.empty() ? "(none)" : c.answers[0];
    EXPECT_EQ(entry.type, c.type) << what;
    EXPECT_EQ(entry.host, c.host) << what;
    EXPECT_EQ(entry.port, c.port) << what;
  }
}

TEST(FirefoxPrefsTest, ParsesUserPrefLines) {
  struct Case {
    const char* line;
    bool parses;
    const char* name;
    const char* value;
  } cases[] = {
      {"user_pref(\"network.proxy.type\", 1);", true, "network.proxy.type", "1"},
      {"user_pref(\"network.proxy.http\", \"127.0.0.1\");", true, "network.proxy.http",
       "127.0.0.1"},
      {"user_pref(\"a\",\"b\");", true, "a", "b"},
      {"user_pref(\"a\", \"\");", true, "a", ""},
      {"user_pref(\"a\", \"x);", true, "a", ""},  // a lone quotation mark loses both ends
      {"user_pref(\"a\", true);", true, "a", "true"},
      {"user_pref(\"a\", \"(x)\");", false, "", ""},  // no ')' inside a value
      {"user_pref(\"\", 1);", false, "", ""},
      {"user_pref(\"a\" 1);", false, "", ""},
      {"user_pref(\"a\", );", false, "", ""},
      {"user_pref(\"a\", 1)", false, "", ""},
      {"user_pref(\"a\", 1); // trailing", false, "", ""},
      {"pref(\"a\", 1);", false, "", ""},
      {"user_pref(\"a", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string name;
    std::string value;
    ASSERT_EQ(ParseFirefoxPrefLine(c.line, &name, &value), c.parses) << c.line;
    if (!c.parses) continue;
    EXPECT_EQ(name, c.name) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
  }
}

TEST(FirefoxPrefsTest, ReadsPrefixedPrefsFromAFile) {
  TempDir dir;
  std::string prefs =
      "// Mozilla User Preferences\n"
      "\n"
      "/* Do not edit this file.\n"
      " * it is rewritten\n"
      " */\n"
      "# a comment\n"
      "user_pref(\"browser.startup.page\", 3);\n"
      "user_pref(\"network.proxy.http\", \"127.0.0.1\");   \r\n"
      "user_pref(\"network.proxy.http\", \"127.0.0.9\");\n"  // a later line replaces
      "user_pref(\"network.proxy.http_port\", 3128);\n"
      "user_pref(\"network.proxy.ssl\", \"\");\n"  // empty values are not kept
      "user_pref(\"browser.uiCustomization.state\", \"" +
      std::string(5000, 'x') +
      "\");\n"
      "user_pref(\"network.proxy.socks\", \"(unparsed)\");\n"
      "user_pref(\"network.proxy.type\", 1);";  // no end of line
  WriteFile(dir / "prefs.js", prefs);
  LogCapture log;
  std::map<std::string, std::string> read;
  ASSERT_TRUE(ReadFirefoxPrefs(dir.path() + "/", "network.proxy.", &read));
  std::map<std::string, std::string> expected = {
      {"http", "127.0.0.9"}, {"http_port", "3128"}, {"type", "1"}};
  EXPECT_EQ(read, expected);
  EXPECT_TRUE(log.Contains("Unparsed firefox setting: user_pref(\"network.proxy.socks\""));
  // The over-long line is skipped whole, not read in pieces that get logged.
  EXPECT_FALSE(log.Contains("xxxx\");")) << log.text();

  std::map<std::string, std::string> none;
  EXPECT_FALSE(ReadFirefoxPrefs(dir.path() + "/missing/", "network.proxy.", &none));
}

TEST(FirefoxPrefsTest, SurvivesBinaryAndHugeFiles) {
  TempDir dir;
  std::string junk;
  for (uint32_t i = 0; i < 300000; ++i) junk.push_back(static_cast<char>((i * 7919u) % 256));
  junk += "\nuser_pref(\"network.proxy.type\", 1);\n";
  WriteFile(dir / "prefs.js", junk);
  std::map<std::string, std::string> read;
  ASSERT_TRUE(ReadFirefoxPrefs(dir.path() + "/", "network.proxy.", &read));
  EXPECT_EQ(read["type"], "1");
}

TEST(FirefoxProfileTest, FindsTheDefaultProfile) {
  struct Case {
    const char* name;
    const char* ini;
    const char* expected;  // relative to the Firefox folder, "/..." absolute, null: none
  } cases[] = {
      {"marked default",
       "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=a\nIsRelative=1\nPath=a.one\n\n"
       "[Profile1]\nName=b\nIsRelative=1\nPath=b.two\nDefault=1\n\n[Profile2]\nPath=c.three\n",
       "b.two/"},
      {"last profile without a mark", "[Profile0]\nPath=a.one\n[Profile1]\nPath=b.two\nDefault=0\n",
       "b.two/"},
      {"a trailing General section keeps the profile",
       "[Profile0]\nIsRelative=1\nPath=a.one\n\n[General]\nVersion=2\n", "a.one/"},
      {"absolute path", "[Profile0]\nIsRelative=0\nPath=/srv/ff/profile\nDefault=1\n",
       "/srv/ff/profile/"},
      {"IsRelative after Path", "[Profile0]\nPath=/srv/ff/profile\nIsRelative=0\n",
       "/srv/ff/profile/"},
      {"keys in any case, trailing blanks",
       "[Profile0]\r\nisrelative=1   \r\nPATH=Profiles/x.default\t\r\nDEFAULT=1\r\n",
       "Profiles/x.default/"},
      {"the installation's default wins (Firefox 67 and later)",
       "[Install4F96D1932A9F858E]\nDefault=abcd.default-release\nLocked=1\n\n"
       "[Profile1]\nName=default\nIsRelative=1\nPath=efgh.default\nDefault=1\n\n"
       "[Profile0]\nName=default-release\nIsRelative=1\nPath=abcd.default-release\n\n"
       "[General]\nStartWithLastProfile=1\nVersion=2\n",
       "abcd.default-release/"},
      {"no profile", "[General]\nStartWithLastProfile=1\n", nullptr},
      {"empty", "", nullptr},
      {"Path too long is skipped", "[Profile0]\nPath=ok\n[Profile1]\nPath=ab",
       "ok/"},  // completed below
  };
  for (const Case& c : cases) {
    FirefoxHome home;
    std::string ini = c.ini;
    if (std::string(c.name) == "Path too long is skipped") ini += std::string(2000, 'c') + "\n";
    home.WriteProfilesIni(ini);
    std::string path;
    bool found = GetFirefoxProfilePath(&path);
    if (!c.expected) {
      EXPECT_FALSE(found) << c.name << ": " << path;
      continue;
    }
    ASSERT_TRUE(found) << c.name;
    std::string expected =
        c.expected[0] == '/' ? std::string(c.expected) : home.base() + "/" + c.expected;
    EXPECT_EQ(path, expected) << c.name;
  }
  FirefoxHome no_file;
  std::string path;
  EXPECT_FALSE(GetFirefoxProfilePath(&path));
}

TEST(GetProxySettingsTest, FirefoxManualSettings) {
  // The URL host is numeric so that bypass networks compare without DNS.
  const std::string url = "https://192.0.2.10:5222/";
  struct Case {
    const char* name;
    std::string prefs;
    ProxyType type;
    const char* address;
  } cases[] = {
      {"shared settings: kind unknown, probed later",
       Pref("type", "1") + Pref("share_proxy_settings", "true") + Pref("http", "\"127.0.0.1\"") +
           Pref("http_port", "3128") + Pref("socks", "\"127.0.0.2\"") + Pref("socks_port", "1080"),
       PROXY_UNKNOWN, "127.0.0.1:3128"},
      {"socks wins over http",
       Pref("type", "1") + Pref("http", "\"127.0.0.1\"") + Pref("http_port", "3128") +
           Pref("socks", "\"127.0.0.2\"") + Pref("socks_port", "1080"),
       PROXY_SOCKS5, "127.0.0.2:1080"},
      {"ssl over http",
       Pref("type", "1") + Pref("http", "\"127.0.0.1\"") + Pref("http_port", "3128") +
           Pref("ssl", "\"127.0.0.3\"") + Pref("ssl_port", "3129"),
       PROXY_HTTPS, "127.0.0.3:3129"},
      {"http alone", Pref("type", "1") + Pref("http", "\"127.0.0.1\"") + Pref("http_port", "3128"),
       PROXY_HTTPS, "127.0.0.1:3128"},
      {"bypassed network",
       Pref("type", "1") + Pref("http", "\"127.0.0.1\"") + Pref("http_port", "3128") +
           Pref("no_proxies_on", "\"localhost, 192.0.2.0/24\""),
       PROXY_NONE, "0.0.0.0:0"},
      {"bypass for another port only",
       Pref("type", "1") + Pref("http", "\"127.0.0.1\"") + Pref("http_port", "3128") +
           Pref("no_proxies_on", "\"192.0.2.10:443\""),
       PROXY_HTTPS, "127.0.0.1:3128"},
      {"nothing set", Pref("type", "1"), PROXY_NONE, "0.0.0.0:0"},
      {"port out of range",
       Pref("type", "1") + Pref("http", "\"127.0.0.1\"") + Pref("http_port", "70000"), PROXY_NONE,
       "0.0.0.0:0"},
      {"no port", Pref("type", "1") + Pref("http", "\"127.0.0.1\""), PROXY_NONE, "0.0.0.0:0"},
      {"direct", Pref("type", "0") + Pref("http", "\"127.0.0.1\"") + Pref("http_port", "3128"),
       PROXY_NONE, "0.0.0.0:0"},
      {"system settings (5) are not read", Pref("type", "5"), PROXY_NONE, "0.0.0.0:0"},
      {"no type", Pref("http", "\"127.0.0.1\"") + Pref("http_port", "3128"), PROXY_NONE,
       "0.0.0.0:0"},
  };
  ScopedEnv env;
  ClearProxyEnv(&env);
  env.Set("http_proxy", "http://127.0.0.77:9");  // Firefox decides: never seen
  for (const Case& c : cases) {
    FirefoxHome home;
    home.WriteProfile(c.prefs);
    ProxySettings proxy;
    proxy.username = "kept";
    EXPECT_TRUE(GetProxySettingsForUrl(url, &proxy, true)) << c.name;
    EXPECT_EQ(proxy.type, c.type) << c.name;
    EXPECT_EQ(proxy.address.ToString(), c.address) << c.name;
    EXPECT_EQ(proxy.username, "kept") << c.name;
  }
}

TEST(GetProxySettingsTest, FirefoxWithoutUsableProfile) {
  ScopedEnv env;
  ClearProxyEnv(&env);
  env.Set("http_proxy", "http://127.0.0.77:9");
  {
    // prefs.js cannot be read: not found, and nothing else is asked.
    FirefoxHome home;
    home.WriteProfilesIni("[Profile0]\nPath=gone\nDefault=1\n");
    ProxySettings proxy;
    EXPECT_FALSE(GetProxySettingsForUrl("https://192.0.2.10:5222/", &proxy, true));
    EXPECT_EQ(proxy.type, PROXY_NONE);
  }
  {
    // No profile at all: Firefox has nothing configured, so the connection is direct.
    FirefoxHome home;
    ProxySettings proxy;
    EXPECT_TRUE(GetProxySettingsForUrl("https://192.0.2.10:5222/", &proxy, true));
    EXPECT_EQ(proxy.type, PROXY_NONE);
  }
}

TEST(GetProxySettingsTest, FirefoxDiscoveryFollowsTheSystem) {
  ScopedEnv env;
  ClearProxyEnv(&env);
  env.Set("http_proxy", "http://127.0.0.1:3128");
  for (const char* mode : {"2", "4"}) {
    FirefoxHome home;
    home.WriteProfile(Pref("type", mode) + Pref("autoconfig_url", "\"http://127.0.0.1:9/p.pac\""));
    ProxySettings proxy;
    // Without discovery: direct, and found.
    EXPECT_TRUE(GetProxySettingsForUrl("https://192.0.2.10:5222/", &proxy, false)) << mode;
    EXPECT_EQ(proxy.type, PROXY_NONE) << mode;
    // With discovery: the system's answer (here the environment's proxy).
    EXPECT_TRUE(GetProxySettingsForUrl("https://192.0.2.10:5222/", &proxy, true)) << mode;
    EXPECT_EQ(proxy.type, PROXY_UNKNOWN) << mode;
    EXPECT_EQ(proxy.address.ToString(), "127.0.0.1:3128") << mode;
  }
}

TEST(GetProxySettingsTest, EnvironmentProxiesThroughLibproxy) {
  SetFirefoxDefaultBrowserOverride(false);
  struct Case {
    const char* name;
    const char* http_proxy;
    const char* https_proxy;
    const char* no_proxy;
    const char* url;
    ProxyType type;
    const char* address;
  } cases[] = {
      {"nothing configured", nullptr, nullptr, nullptr, "https://192.0.2.10:5222/", PROXY_NONE,
       "0.0.0.0:0"},
      {"http proxy for https falls back to http_proxy", "http://127.0.0.1:3128", nullptr, nullptr,
       "https://192.0.2.10:5222/", PROXY_UNKNOWN, "127.0.0.1:3128"},
      {"https_proxy for https URLs", "http://127.0.0.1:3128", "socks5://127.0.0.2:1080", nullptr,
       "https://192.0.2.10:5222/", PROXY_SOCKS5, "127.0.0.2:1080"},
      {"http_proxy for http URLs", "http://127.0.0.1:3128", "socks5://127.0.0.2:1080", nullptr,
       "http://192.0.2.10/", PROXY_UNKNOWN, "127.0.0.1:3128"},
      {"credentials in the variable are not taken", "http://alice:secret@127.0.0.1:3128", nullptr,
       nullptr, "https://192.0.2.10:5222/", PROXY_UNKNOWN, "127.0.0.1:3128"},
      {"no_proxy domain", "http://127.0.0.1:3128", nullptr, ".example.test,localhost",
       "https://talk.example.test:5222/", PROXY_NONE, "0.0.0.0:0"},
      {"no_proxy other domain", "http://127.0.0.1:3128", nullptr, ".example.test",
       "https://192.0.2.10:5222/", PROXY_UNKNOWN, "127.0.0.1:3128"},
      {"no_proxy network", "http://127.0.0.1:3128", nullptr, "192.0.2.0/24",
       "https://192.0.2.10:5222/", PROXY_NONE, "0.0.0.0:0"},
  };
  for (bool allow_autodetect : {true, false}) {
    for (const Case& c : cases) {
      ScopedEnv env;
      ClearProxyEnv(&env);
      env.Set("http_proxy", c.http_proxy)
          .Set("https_proxy", c.https_proxy)
          .Set("no_proxy", c.no_proxy);
      ProxySettings proxy;
      std::string what = std::string(c.name) + (allow_autodetect ? " (libproxy)" : " (env)");
      EXPECT_TRUE(GetProxySettingsForUrl(c.url, &proxy, allow_autodetect)) << what;
      EXPECT_EQ(proxy.type, c.type) << what;
      EXPECT_EQ(proxy.address.ToString(), c.address) << what;
    }
  }
  // Without discovery a request for WPAD is not followed (no lookup of "wpad" is made).
  ScopedEnv env;
  ClearProxyEnv(&env);
  env.Set("http_proxy", "wpad://");
  LogCapture log;
  ProxySettings proxy;
  EXPECT_TRUE(GetProxySettingsForUrl("https://192.0.2.10:5222/", &proxy, false));
  EXPECT_EQ(proxy.type, PROXY_NONE);
  EXPECT_TRUE(log.Contains("Proxy discovery not allowed"));
  SetFirefoxDefaultBrowserOverride(std::nullopt);
}

bool LibproxyHasPacRunner() {
  std::string modules = "/usr/lib/x86_64-linux-gnu/libproxy/0.4.18/modules";
  for (const char* runner : {"pacrunner_webkit.so", "pacrunner_mozjs.so", "pacrunner_duktape.so"}) {
    struct stat st;
    if (stat((modules + "/" + runner).c_str(), &st) == 0) return true;
  }
  return false;
}

TEST(GetProxySettingsTest, PacScriptFromALoopbackServer) {
  SetFirefoxDefaultBrowserOverride(false);
  ScriptedTcpServer pac_server;
  pac_server.on_data = [](size_t, ScriptedTcpServer::Connection* c) {
    if (c->received.find("\r\n\r\n") == std::string::npos) return;
    std::string script =
        "function FindProxyForURL(url, host) { return \"SOCKS5 127.0.0.2:1080; PROXY "
        "127.0.0.1:3128\"; }\n";
    c->Send(
        "HTTP/1.0 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
        "Content-Length: " +
        std::to_string(script.size()) + "\r\n\r\n" + script);
    c->socket->Close();
  };
  std::string pac_url =
      "pac+http://127.0.0.1:" + std::to_string(pac_server.address().port()) + "/proxy.pac";
  ScopedEnv env;
  ClearProxyEnv(&env);
  env.Set("http_proxy", pac_url.c_str());

  // libproxy fetches the script synchronously, so it runs on another thread while this one
  // serves it.
  ProxySettings proxy;
  std::atomic<bool> done{false};
  bool found = false;
  std::thread worker([&] {
    found = GetProxySettingsForUrl("https://192.0.2.10:5222/", &proxy, true);
    done = true;
  });
  bool finished = RunUntil([&] { return done.load(); });
  worker.join();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(found);
  ASSERT_FALSE(pac_server.connections().empty());
  EXPECT_NE(pac_server.connections()[0]->received.find("GET /proxy.pac"), std::string::npos);
  if (LibproxyHasPacRunner()) {
    EXPECT_EQ(proxy.type, PROXY_SOCKS5);
    EXPECT_EQ(proxy.address.ToString(), "127.0.0.2:1080");
  } else {
    // Without a PAC runner plug-in libproxy fetches the script but answers direct.
    EXPECT_EQ(proxy.type, PROXY_NONE);
    std::cout << "[   NOTE   ] no libproxy PAC runner installed: the script is not evaluated\n";
  }
  SetFirefoxDefaultBrowserOverride(std::nullopt);
}

TEST(FirefoxDefaultBrowserTest, OverrideDecides) {
  SetFirefoxDefaultBrowserOverride(true);
  EXPECT_TRUE(IsFirefoxDefaultBrowser());
  SetFirefoxDefaultBrowserOverride(false);
  EXPECT_FALSE(IsFirefoxDefaultBrowser());
  SetFirefoxDefaultBrowserOverride(std::nullopt);
}

// Asks GIO in a fresh process with private XDG folders in which `desktop_file` handles http
// URLs; exits 0 when Firefox was recognised, 1 otherwise. GIO caches the folders per process,
// so the question cannot be asked in this one.
void AskDesktopInFreshProcess(const std::string& desktop_file) {
  TempDir data;
  mkdir((data / "applications").c_str(), 0700);
  WriteFile(data / ("applications/" + desktop_file),
            "[Desktop Entry]\nType=Application\nName=Browser\nExec=/bin/true %u\n"
            "MimeType=x-scheme-handler/http;\n");
  TempDir config;
  WriteFile(config / "mimeapps.list",
            "[Default Applications]\nx-scheme-handler/http=" + desktop_file + "\n");
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  setenv("XDG_DATA_DIRS", data.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  setenv("XDG_CONFIG_DIRS", config.path().c_str(), 1);
  SetFirefoxDefaultBrowserOverride(std::nullopt);
  _exit(IsFirefoxDefaultBrowser() ? 0 : 1);
}

TEST(FirefoxDefaultBrowserTest, DesktopHandlerDecides) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(AskDesktopInFreshProcess("firefox-esr.desktop"), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(AskDesktopInFreshProcess("chromium.desktop"), testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace vexalo
