// Remote.ini: the reading rules (as Setting.ini's), defaults for missing and
// bad values with the key named, the written form, the 0600 save, and the
// key's form.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "records/Log.h"
#include "remote/RemoteSettings.h"

namespace {

// A key the reader accepts: 64 lower-case hex digits. The bad-key rows below each break one part
// of that form: "abc" the length, 'A' the case, 'g' the alphabet.
const std::string Key = std::string(64, 'a');

TEST(RemoteSettings, ReadingRules)
{
    const struct {
        const char* name;
        // A std::string, not a char pointer, because the last row begins with a NUL byte. Its
        // length of 12 is given explicitly; without it the text would end at that NUL and only
        // repeat the empty-file row.
        std::string text;
        bool enabled;
        std::string address;
        int port;
        std::string key;
        // The names expected for refused values. The port 18446744073709559696 is 2^64 + 8080, so
        // a parser that wraps at 64 bits would get 8080, which is also the default. The Port field
        // would look right either way, and only this list shows that the value was refused.
        std::vector<std::string> bad;
    } cases[] = {
        {"empty file: defaults", "", false, "127.0.0.1", 8080, "", {}},
        {"the written form", "\xEF\xBB\xBF\r\n[Web]\r\nEnabled = 1\r\nAddress = 0.0.0.0\r\nPort = 8181\r\nKey = " + Key + "\r\n",
         true, "0.0.0.0", 8181, Key, {}},
        {"no blanks, other case, LF ends", "[web]\nENABLED=1\naddress=192.168.1.20\nPORT=80\nkey=" + Key + "\n", true,
         "192.168.1.20", 80, Key, {}},
        {"blanks around = and the value trimmed", "[Web]\n  Enabled   =   1  \n Address =  ::1 \n", true, "::1", 8080, "",
         {}},
        {"first line of a key counts", "[Web]\nPort=9000\nPort=9001\n", false, "127.0.0.1", 9000, "", {}},
        {"other groups and keys are ignored", "[Mqtt]\nPort=1883\n[Web]\nColour=red\n", false, "127.0.0.1", 8080, "", {}},
        {"bad port: not a number", "[Web]\nPort=http\n", false, "127.0.0.1", 8080, "", {"[Web] Port"}},
        {"bad port: 0", "[Web]\nPort=0\n", false, "127.0.0.1", 8080, "", {"[Web] Port"}},
        {"bad port: too big", "[Web]\nPort=65536\n", false, "127.0.0.1", 8080, "", {"[Web] Port"}},
        {"bad port: a sign or a tail", "[Web]\nPort=80x\n", false, "127.0.0.1", 8080, "", {"[Web] Port"}},
        {"bad port: many digits that wrap", "[Web]\nPort=18446744073709559696\n", false, "127.0.0.1", 8080, "",
         {"[Web] Port"}},
        {"bad address: a name", "[Web]\nAddress=localhost\n", false, "127.0.0.1", 8080, "", {"[Web] Address"}},
        {"bad address: garbage", "[Web]\nAddress=1.2.3.4.5\n", false, "127.0.0.1", 8080, "", {"[Web] Address"}},
        {"bad address: a scoped one", "[Web]\nAddress=fe80::1%eth0\n", false, "127.0.0.1", 8080, "", {"[Web] Address"}},
        {"bad enabled", "[Web]\nEnabled=yes\n", false, "127.0.0.1", 8080, "", {"[Web] Enabled"}},
        {"bad key: short", "[Web]\nKey=abc\n", false, "127.0.0.1", 8080, "", {"[Web] Key"}},
        {"bad key: upper-case hex", "[Web]\nKey=" + std::string(64, 'A') + "\n", false, "127.0.0.1", 8080, "",
         {"[Web] Key"}},
        {"bad key: not hex", "[Web]\nKey=" + std::string(64, 'g') + "\n", false, "127.0.0.1", 8080, "", {"[Web] Key"}},
        {"empty key is no key", "[Web]\nKey=\n", false, "127.0.0.1", 8080, "", {}},
        {"all bad at once: each named once, the rest kept", "[Web]\nEnabled=2\nAddress=x\nPort=-1\nKey=z\n", false,
         "127.0.0.1", 8080, "", {"[Web] Enabled", "[Web] Address", "[Web] Port", "[Web] Key"}},
        {"binary garbage", std::string("\0\xff[Web\x01]\n=\n\xfe", 12), false, "127.0.0.1", 8080, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new list for each row, so a name reported for one row can't show up in the next.
        std::vector<std::string> bad;
        const RemoteSettingsRecord r = ReadRemoteText(c.text, &bad);
        EXPECT_EQ(r.Web.Enabled, c.enabled);
        EXPECT_EQ(r.Web.Address, c.address);
        EXPECT_EQ(r.Web.Port, c.port);
        EXPECT_EQ(r.Web.Key, c.key);
        // The whole vector is compared, so a missing name, a name given twice or another order
        // fails the row. An empty list also matters: an empty Key and unknown keys must pass
        // without a complaint.
        EXPECT_EQ(bad, c.bad);
    }
}

TEST(RemoteSettings, WrittenFormReadsBackTheSame)
{
    RemoteSettingsRecord s;
    // 65535 is the largest port the reader takes; the table above has 65536 refused. The other
    // fields also differ from their defaults, so a value lost in writing would show after reading
    // back.
    s.Web = {true, "0.0.0.0", 65535, Key};
    const std::string text = WriteRemoteText(s);
    // Only the beginning is compared, up to the [Mqtt] heading, because this test sets just the
    // Web group. The full text with both groups is checked below on a default record.
    EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF\r\n[Web]\r\nEnabled = 1\r\nAddress = 0.0.0.0\r\nPort = 65535\r\nKey = " +
                                 Key + "\r\n[Mqtt]\r\n"))
        << text;
    std::vector<std::string> bad;
    const RemoteSettingsRecord back = ReadRemoteText(text, &bad);
    EXPECT_TRUE(bad.empty());
    EXPECT_EQ(back.Web.Enabled, true);
    EXPECT_EQ(back.Web.Address, "0.0.0.0");
    EXPECT_EQ(back.Web.Port, 65535);
    EXPECT_EQ(back.Web.Key, Key);
    // Fixes every byte of the default file: the byte order mark, the empty line after it, CRLF
    // ends and the order of keys. An empty Key or Password is still written as a line with nothing
    // after the "= ". A changed default or a new key has to be changed here too.
    EXPECT_EQ(WriteRemoteText(RemoteSettingsRecord{}),
              "\xEF\xBB\xBF\r\n[Web]\r\nEnabled = 0\r\nAddress = 127.0.0.1\r\nPort = 8080\r\nKey = \r\n"
              "[Mqtt]\r\nEnabled = 0\r\nHost = 127.0.0.1\r\nPort = 1883\r\nUser = \r\nPassword = \r\n"
              "Topic = selvar\r\nTLS = 0\r\nCAFile = \r\n");
}

TEST(RemoteSettings, MqttReadingRules)
{
    const MqttSettings d;  // the defaults
    const struct {
        const char* name;
        // In the control-character row the literal is split after \x01 because a hex escape takes
        // in as many hex digits as follow, and the c and d of "cd" would become part of it.
        std::string text;
        // Filled by position: Enabled, Host, Port, User, Password, Topic, TLS, CAFile. Several
        // neighbours are strings, so if the struct's fields change places the rows may still
        // compile with values in the wrong fields.
        MqttSettings want;
        std::vector<std::string> bad;
    } cases[] = {
        {"no group: defaults", "[Web]\nPort=81\n", d, {}},
        {"the written form",
         "[Mqtt]\r\nEnabled = 1\r\nHost = hub.local\r\nPort = 8883\r\nUser = still\r\nPassword = p a=ss\r\n"
         "Topic = home/still\r\nTLS = 1\r\nCAFile = /etc/ssl/hub.pem\r\n",
         {true, "hub.local", 8883, "still", "p a=ss", "home/still", true, "/etc/ssl/hub.pem"},
         {}},
        {"other case, blanks, an IPv6 host", "[MQTT]\n host =  ::1 \nport=1884\ntopic= t \n",
         {false, "::1", 1884, "", "", "t", false, ""},
         {}},
        {"empty user and password are no login", "[Mqtt]\nUser=\nPassword=\n", d, {}},
        {"bad enabled and TLS", "[Mqtt]\nEnabled=on\nTLS=2\n", d, {"[Mqtt] Enabled", "[Mqtt] TLS"}},
        {"bad port", "[Mqtt]\nPort=0\n", d, {"[Mqtt] Port"}},
        {"bad port: too big", "[Mqtt]\nPort=70000\n", d, {"[Mqtt] Port"}},
        {"bad host: empty", "[Mqtt]\nHost=\n", d, {"[Mqtt] Host"}},
        {"bad host: a blank inside", "[Mqtt]\nHost=my hub\n", d, {"[Mqtt] Host"}},
        {"bad host: a URL", "[Mqtt]\nHost=mqtt://hub\n", d, {"[Mqtt] Host"}},
        {"bad topic: empty", "[Mqtt]\nTopic=\n", d, {"[Mqtt] Topic"}},
        {"bad topic: a wildcard", "[Mqtt]\nTopic=selvar/#\n", d, {"[Mqtt] Topic"}},
        {"bad topic: a plus", "[Mqtt]\nTopic=a/+/b\n", d, {"[Mqtt] Topic"}},
        {"bad topic: a leading slash", "[Mqtt]\nTopic=/selvar\n", d, {"[Mqtt] Topic"}},
        {"bad topic: a trailing slash", "[Mqtt]\nTopic=selvar/\n", d, {"[Mqtt] Topic"}},
        {"bad topic: the broker's own", "[Mqtt]\nTopic=$SYS\n", d, {"[Mqtt] Topic"}},
        {"a quoted password keeps its blanks", "[Mqtt]\nPassword = \"  p w \" \n",
         {false, "127.0.0.1", 1883, "", "  p w ", "selvar", false, ""},
         {}},
        {"a quoted password of quotes", "[Mqtt]\nPassword=\"\"x\"\"\n",
         {false, "127.0.0.1", 1883, "", "\"x\"", "selvar", false, ""},
         {}},
        {"one quote is no quoting", "[Mqtt]\nPassword=\"\n", {false, "127.0.0.1", 1883, "", "\"", "selvar", false, ""},
         {}},
        {"a quote at one end only is part of it", "[Mqtt]\nPassword=\"abc\n",
         {false, "127.0.0.1", 1883, "", "\"abc", "selvar", false, ""},
         {}},
        {"the earlier form: unquoted, trimmed", "[Mqtt]\nPassword =   p a=ss  \n",
         {false, "127.0.0.1", 1883, "", "p a=ss", "selvar", false, ""},
         {}},
        {"bad password: a control character", std::string("[Mqtt]\nPassword=ab\x01" "cd\nUser=u\n"),
         {false, "127.0.0.1", 1883, "u", "", "selvar", false, ""},
         {"[Mqtt] Password"}},
        {"all bad at once: each named once",
         "[Mqtt]\nCAFile=a\x02\nTLS=x\nTopic=#\nPassword=\x03\nUser=\x04\nPort=p\nHost=a b\nEnabled=-\n", d,
         {"[Mqtt] Enabled", "[Mqtt] Host", "[Mqtt] Port", "[Mqtt] User", "[Mqtt] Password", "[Mqtt] CAFile",
          "[Mqtt] Topic", "[Mqtt] TLS"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> bad;
        const RemoteSettingsRecord r = ReadRemoteText(c.text, &bad);
        EXPECT_EQ(r.Mqtt.Enabled, c.want.Enabled);
        EXPECT_EQ(r.Mqtt.Host, c.want.Host);
        EXPECT_EQ(r.Mqtt.Port, c.want.Port);
        EXPECT_EQ(r.Mqtt.User, c.want.User);
        // One pair of quotes is taken off when a quote stands at both ends, so ""x"" gives "x"
        // with its inner quotes kept. A lone quote or a quote at one end stays part of the
        // password. Blanks are trimmed only outside the quotes.
        EXPECT_EQ(r.Mqtt.Password, c.want.Password);
        EXPECT_EQ(r.Mqtt.Topic, c.want.Topic);
        EXPECT_EQ(r.Mqtt.TLS, c.want.TLS);
        EXPECT_EQ(r.Mqtt.CAFile, c.want.CAFile);
        // The names come in a fixed order, not in the order of the lines: the last row has its
        // lines as CAFile, TLS, Topic and so on down to Enabled, yet expects Enabled first and TLS
        // last.
        EXPECT_EQ(bad, c.bad);
        // What was read is written and read back the same.
        std::vector<std::string> again;
        // This holds for the bad rows too. A refused value has already been replaced by its
        // default in r, so the written text must be accepted without a single complaint.
        const RemoteSettingsRecord back = ReadRemoteText(WriteRemoteText(r), &again);
        EXPECT_TRUE(again.empty());
        EXPECT_EQ(back.Mqtt.Password, r.Mqtt.Password);
        EXPECT_EQ(back.Mqtt.Topic, r.Mqtt.Topic);
        EXPECT_EQ(back.Mqtt.Host, r.Mqtt.Host);
    }
}

// A password with blanks at its ends, or quotes, reads back as it was
// typed: such a value is written between quotes; any other as it stands.
TEST(RemoteSettings, PasswordsReadBackAsTyped)
{
    const struct {
        // The line is the exact text expected in the file, up to its CRLF. A single blank has to
        // be quoted or trimming would make it empty, and "quoted" gets a second pair because the
        // reader takes one pair off.
        std::string password, line;
    } cases[] = {
        {" lead", "Password = \" lead\"\r\n"},
        {"trail ", "Password = \"trail \"\r\n"},
        {"  both  ", "Password = \"  both  \"\r\n"},
        {" \"mixed\" ", "Password = \" \"mixed\" \"\r\n"},
        {" ", "Password = \" \"\r\n"},
        {"\"quoted\"", "Password = \"\"quoted\"\"\r\n"},
        {"\"", "Password = \"\"\"\r\n"},
        {"p a=ss", "Password = p a=ss\r\n"},
        {"", "Password = \r\n"},
        {"пароль с пробелом ", "Password = \"пароль с пробелом \"\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        RemoteSettingsRecord s;
        s.Mqtt.User = "u";
        s.Mqtt.Password = c.password;
        const std::string text = WriteRemoteText(s);
        // The CRLF put in front ties the match to the start of a line, and the one at the end of
        // c.line to its end. An unquoted value with something extra after it would therefore not
        // match.
        EXPECT_NE(text.find("\r\n" + c.line), std::string::npos) << text;
        std::vector<std::string> bad;
        // For the password of one quote the line holds three: the outer two are taken off and the
        // middle one is left.
        EXPECT_EQ(ReadRemoteText(text, &bad).Mqtt.Password, c.password);
        EXPECT_TRUE(bad.empty());
    }
}

// The save and load functions work on globals, so the fixture resets ProgVar, ProgSetting.Log and
// RemoteSettings before and after each test. Otherwise settings or a log path from one test would
// reach the next.
class RemoteFile : public ::testing::Test {
protected:
    // As a member it is built before SetUp and destroyed after TearDown, so the log path made from
    // it in SetUp holds for the whole test.
    ScratchFolder dir{true};
    void SetUp() override
    {
        ProgVar = {};
        ProgVar.LogInfo_FileName = dir / "Log/run.log";
        ProgSetting.Log = {1, 1, 1, 1, 1, 1};
        RemoteSettings = {};
    }
    void TearDown() override
    {
        ProgVar = {};
        ProgSetting.Log = {};
        RemoteSettings = {};
    }
    // Gives the permission bits together with setuid, setgid and sticky. A failed stat gives 0, so
    // a file that was never made fails the comparisons with 0600 or 0400 instead of passing
    // unnoticed.
    static mode_t Mode(const std::string& name)
    {
        struct stat st {};
        return stat(name.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

TEST_F(RemoteFile, SavedWithMode0600WhateverTheUmaskOrTheOldMode)
{
    // With no mask the system takes no rights away at creation, so a result of 0600 must come from
    // the save itself. The umask belongs to the whole process, hence the old one is kept and put
    // back below.
    const mode_t old = umask(0);
    RemoteSettings.Web = {true, "127.0.0.1", 8099, Key};
    ASSERT_TRUE(SaveRemoteSettings());
    EXPECT_EQ(Mode(RemoteFileName), 0600u) << "a new file";
    // A mode given at creation does nothing to a file that already exists, so the second save has
    // to narrow the rights in some other way than the first could.
    chmod(RemoteFileName, 0644);
    ASSERT_TRUE(SaveRemoteSettings());
    EXPECT_EQ(Mode(RemoteFileName), 0600u) << "a file someone made readable";
    umask(old);
    LoadRemoteSettings();
    EXPECT_EQ(RemoteSettings.Web.Port, 8099);
    EXPECT_EQ(RemoteSettings.Web.Key, Key);
    // The file is 0600 and its values are good by now, so the load has neither rights to narrow
    // nor a default to report.
    EXPECT_EQ(ReadFileBytes(ProgVar.LogInfo_FileName), "") << "nothing to say, and never the key";
}

TEST_F(RemoteFile, MissingFileGivesDefaultsAndBadValuesOneWarningEach)
{
    // A valid port that isn't the default. Finding 8080 after the load proves that the load itself
    // set it and didn't leave the old record as it was.
    RemoteSettings.Web.Port = 1;
    LoadRemoteSettings();
    EXPECT_EQ(RemoteSettings.Web.Port, 8080);
    EXPECT_FALSE(RemoteSettings.Web.Enabled);
    EXPECT_EQ(ReadFileBytes(ProgVar.LogInfo_FileName), "");

    // Three refused values next to a good Enabled, which must be kept. The Password is refused for
    // the control character in its middle.
    WriteFileBytes(RemoteFileName,
                   "[Web]\nEnabled=1\nPort=99999\nKey=secret-but-wrong\n[Mqtt]\nPassword=hunter\x01two\n");
    LoadRemoteSettings();
    EXPECT_TRUE(RemoteSettings.Web.Enabled);
    EXPECT_EQ(RemoteSettings.Web.Port, 8080);
    const std::string log = ReadFileBytes(ProgVar.LogInfo_FileName);
    // The log is searched for parts and not compared as a whole, since it may also hold the
    // message about the file's rights, depending on the umask the file was made under.
    EXPECT_NE(log.find("Файл Remote.ini: недопустимое значение [Web] Port, взято значение по умолчанию"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[Web] Key"), std::string::npos);
    EXPECT_EQ(log.find("secret-but-wrong"), std::string::npos) << "a key is never written to the log";
    EXPECT_NE(log.find("[Mqtt] Password"), std::string::npos);
    // "hunter" is the part before the control character, so even a password cut off at that
    // character would be found here.
    EXPECT_EQ(log.find("hunter"), std::string::npos) << "nor a password";
}

// A file made by hand that others may read (the usual 0644) loses those
// rights when it is read, not only at the next save, and one message says
// so; the settings in it are taken all the same.
TEST_F(RemoteFile, AFileOthersMayReadIsTightenedAtLoadWithOneMessage)
{
    // The mode after is the mode before with only the owner's bits left. Rights are taken away and
    // none are added: 0444 becomes 0400, not 0600. The modes that were already the owner's alone
    // give no message.
    const struct {
        mode_t before, after;
        int messages;
    } cases[] = {{0644, 0600, 1}, {0604, 0600, 1}, {0640, 0600, 1}, {0666, 0600, 1},
                 {0444, 0400, 1}, {0600, 0600, 0}, {0400, 0400, 0}};
    const std::string said = "Файл Remote.ini был доступен другим пользователям: права сужены до владельца";
    for (const auto& c : cases) {
        // The mode is shown in decimal in a failure: 0644 appears as 420.
        SCOPED_TRACE(c.before);
        // Empties the log, so the count below belongs to this row alone.
        WriteFileBytes(ProgVar.LogInfo_FileName, "");
        // The 0444 row leaves a file of mode 0400, which an ordinary user can't open for writing.
        // Removing it lets the next row make a new one.
        unlink(RemoteFileName);
        WriteFileBytes(RemoteFileName, "[Web]\nPort=8123\nKey=" + Key + "\n");
        ASSERT_EQ(chmod(RemoteFileName, c.before), 0);
        LoadRemoteSettings();
        EXPECT_EQ(Mode(RemoteFileName), c.after);
        EXPECT_EQ(RemoteSettings.Web.Port, 8123);
        EXPECT_EQ(RemoteSettings.Web.Key, Key);
        LoadRemoteSettings();  // a second reading has nothing to say
        const std::string log = ReadFileBytes(ProgVar.LogInfo_FileName);
        size_t n = 0;
        // Counts each place where the message stands, searching on from one character after the
        // last find. Two loads have run by now, so a message repeated by the second one would give
        // 2.
        for (size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) ++n;
        EXPECT_EQ(n, static_cast<size_t>(c.messages)) << log;
        EXPECT_EQ(log.find(Key), std::string::npos);
    }
}

TEST_F(RemoteFile, AFailedSaveKeepsTheOldFileAndSaysSo)
{
    RemoteSettings.Web.Port = 8123;
    ASSERT_TRUE(SaveRemoteSettings());
    const std::string before = ReadFileBytes(RemoteFileName);
    chmod(RemoteFileName, 0400);  // read-only: the save refuses it, root included
    // A port other than the saved one, so that a save that wrote anything after all would change
    // the bytes compared below.
    RemoteSettings.Web.Port = 9000;
    EXPECT_FALSE(SaveRemoteSettings());
    EXPECT_EQ(ReadFileBytes(RemoteFileName), before);
    EXPECT_NE(ReadFileBytes(ProgVar.LogInfo_FileName).find("Не удалось сохранить настройки в файле Remote.ini"),
              std::string::npos);
}

TEST(RemoteKey, NewKeysAreSixtyFourHexDigitsAndDiffer)
{
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string k = NewRemoteKey();
        ASSERT_EQ(k.size(), 64u);
        // The maker of keys and the check of their form must agree, or a newly made key could be
        // refused when it is used.
        EXPECT_TRUE(IsRemoteKey(k)) << k;
        seen.insert(k);
    }
    // A set drops duplicates, so a repeated key makes it smaller than 50. With 64 hex digits, 256
    // bits, chance alone won't bring about a repeat.
    EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
