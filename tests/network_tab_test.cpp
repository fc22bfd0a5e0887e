// The settings window's tab "Сеть", driven through its real widgets: the
// switch, the access choice and the port go to Remote.ini and start, move
// or stop the web panel at "Применить"; the address with its key as text
// and as a QR code; "Новый ключ" replaces the key only when applied.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "platform/Controls.h"
#include "records/Log.h"
#include "remote/RemoteSettings.h"
#include "remote/WebPanel.h"
#include "windows/MainControls.h"
#include "windows/Setting_Form.h"
#include "windows/WinFunct.h"

namespace {

constexpr int W = WinSettingsNo;
template <class T> T* Ctl(int n) { return Control<T>(W, n); }
void Click(int control) { QTest::mouseClick(Ctl<QWidget>(control), Qt::LeftButton); }

std::string FileText(const char* name)
{
    QFile f(QString::fromLatin1(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// Dark pixels of the QR code's canvas: none for an empty code.
int DarkPixels()
{
    const QImage img = Ctl<CanvasWidget>(SetWebQr)->grab().toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += img.pixelColor(x, y).lightness() < 60;
    return n;
}

class NetworkTab : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.isValid());
        old_ = QDir::currentPath();
        QDir::setCurrent(tmp_.path());
        ProgVar = {};
        ProgSetting = {};
        RemoteSettings = {};
        RemoteSettings.Web.Port = 0;  // a free port, whatever this machine runs
        main_ = new QWidget;
        main_->setGeometry(0, 0, 1004, 682);
        main_->show();
        RegisterWindow(WinMainNo, main_, nullptr);
        OpenSettingsWindow(SetTabNetwork);
        ASSERT_NE(WindowByNumber(W), nullptr);
    }
    void TearDown() override
    {
        if (WindowByNumber(W)) PostEvent(WinEvent{EventKind::Close, W, -1});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        StopWebPanel();
        UnregisterWindow(WinMainNo);
        delete main_;
        RemoteSettings = {};
        QDir::setCurrent(old_);
    }

    QTemporaryDir tmp_;
    QString old_;
    QWidget* main_ = nullptr;
};

TEST_F(NetworkTab, OpensOnItsTabWithTheSettingsAndNoAddressWhileOff)
{
    EXPECT_EQ(Ctl<QTabWidget>(SetTabs)->currentIndex(), SetTabNetwork);
    EXPECT_FALSE(Ctl<QCheckBox>(SetWebEnabled)->isChecked());
    auto* access = Ctl<QComboBox>(SetWebAccess);
    ASSERT_EQ(access->count(), 2);
    EXPECT_EQ(access->itemText(0), "Только этот компьютер");
    EXPECT_EQ(access->itemText(1), "Домашняя сеть");
    EXPECT_EQ(access->currentIndex(), 0);
    EXPECT_TRUE(Ctl<QLineEdit>(SetWebAddress)->text().isEmpty());
    EXPECT_FALSE(Ctl<QWidget>(SetWebCopy)->isEnabled());
    EXPECT_EQ(DarkPixels(), 0);
    EXPECT_FALSE(WebPanelRunning());
}

TEST_F(NetworkTab, ApplyWritesRemoteIniAndStartsMovesAndStopsThePanel)
{
    Click(SetWebEnabled);
    Click(SetApply);
    ASSERT_TRUE(WebPanelRunning()) << "started at once";
    const std::string key = RemoteSettings.Web.Key;
    EXPECT_TRUE(IsRemoteKey(key));
    EXPECT_FALSE(key.empty()) << "the first switch-on makes the key";
    EXPECT_NE(FileText("Remote.ini").find("Enabled = 1"), std::string::npos);
    EXPECT_NE(FileText("Remote.ini").find("Key = " + key), std::string::npos);
    const QString address = Ctl<QLineEdit>(SetWebAddress)->text();
    EXPECT_TRUE(address.endsWith(QString::fromStdString("/#key=" + key))) << address.toStdString();
    EXPECT_TRUE(Ctl<QWidget>(SetWebCopy)->isEnabled());
    EXPECT_GT(DarkPixels(), 200) << "the QR code of the address";

    // "Новый ключ": shown at once, in force only when applied.
    Click(SetWebNewKey);
    EXPECT_EQ(RemoteSettings.Web.Key, key);
    EXPECT_FALSE(Ctl<QLineEdit>(SetWebAddress)->text().endsWith(QString::fromStdString(key)));
    Click(SetApply);
    EXPECT_NE(RemoteSettings.Web.Key, key);
    EXPECT_TRUE(WebPanelRunning());
    EXPECT_EQ(FileText("Remote.ini").find(key), std::string::npos) << "the old key is gone";

    // Every network of the PC on another port: restarted there.
    auto* access = Ctl<QComboBox>(SetWebAccess);
    access->setCurrentIndex(1);
    emit access->activated(1);
    Ctl<QLineEdit>(SetWebPort)->setText("70000");  // out of range: the port stays
    Click(SetApply);
    EXPECT_EQ(RemoteSettings.Web.Address, "0.0.0.0");
    EXPECT_EQ(RemoteSettings.Web.Port, 0) << "kept";
    EXPECT_TRUE(WebPanelRunning());

    // Off: stopped at once, and so written.
    Click(SetWebEnabled);
    Click(SetOk);
    EXPECT_FALSE(WebPanelRunning());
    EXPECT_NE(FileText("Remote.ini").find("Enabled = 0"), std::string::npos);
    EXPECT_EQ(WindowByNumber(W), nullptr) << "closed by ОК";
}

TEST_F(NetworkTab, CancelDropsTheTabsEdits)
{
    Click(SetWebEnabled);
    Click(SetWebNewKey);
    Click(SetCancel);
    EXPECT_FALSE(WebPanelRunning());
    EXPECT_FALSE(RemoteSettings.Web.Enabled);
    EXPECT_TRUE(RemoteSettings.Web.Key.empty());
    EXPECT_TRUE(FileText("Remote.ini").empty()) << "nothing written";
}

// The MQTT password as typed, blanks at its ends included, is the one in
// force after a restart (Remote.ini read again, the window opened again);
// one that Remote.ini cannot hold is refused with a word, and the password
// in force is kept.
TEST_F(NetworkTab, TheMqttPasswordAsTypedSurvivesARestart)
{
    // Messages shown, in the stand-in main window's list: the window reads
    // its switches back at "Применить".
    RegisterControl(WinMainNo, MainMessageList, new QTreeWidget(main_));
    Click(SetCancel);
    ProgSetting.Log = {1, 1, 1, 1, 1, 1};
    OpenSettingsWindow(SetTabNetwork);
    for (const std::string typed : {" pass word ", "secret ", "\"quoted\"", "  ", "plain"}) {
        SCOPED_TRACE(typed);
        Ctl<QLineEdit>(SetMqttPassword)->setText(QString::fromStdString(typed));
        Click(SetApply);
        EXPECT_EQ(RemoteSettings.Mqtt.Password, typed);
        Click(SetCancel);
        RemoteSettings = {};
        LoadRemoteSettings();
        EXPECT_EQ(RemoteSettings.Mqtt.Password, typed) << FileText("Remote.ini");
        OpenSettingsWindow(SetTabNetwork);
        EXPECT_EQ(Ctl<QLineEdit>(SetMqttPassword)->text().toStdString(), typed);
    }
    const std::string before = FileText("Remote.ini");
    ClearRecentRows();
    Ctl<QLineEdit>(SetMqttPassword)->setText("tab\there");
    Click(SetApply);
    EXPECT_EQ(RemoteSettings.Mqtt.Password, "plain") << "the one in force";
    EXPECT_EQ(Ctl<QLineEdit>(SetMqttPassword)->text(), "plain");
    EXPECT_EQ(FileText("Remote.ini"), before) << "nothing else changed: nothing written";
    std::string said;
    for (const RecentRow& row : RecentRows()) said += row.text + "\n";
    EXPECT_NE(said.find("Пароль MQTT: без управляющих знаков, до 1024 байт; оставлен прежний"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("plain"), std::string::npos) << "never the password";
    EXPECT_EQ(said.find("here"), std::string::npos);
}

}  // namespace
