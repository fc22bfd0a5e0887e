/*
 * Builds the settings window from tables and reads the numbers typed into its digits-only fields.
 * CreateSettingsForm creates the controls from SettingsControls, then finds them again by number
 * to set the spin ranges and fill two lists, and last centres the window on its owner. The numbers
 * in the table must therefore match the constants in the header, which other code uses to reach
 * the same controls. The values of the settings themselves are not loaded here. DecimalFieldValue
 * stands apart from the window: it works on plain text and checks no range.
 */
#include "windows/Setting_Form.h"

#include <QComboBox>
#include <QSpinBox>
#include <iterator>

#include "windows/WinNumbers.h"

namespace {

// Adjacent literals join into one string, so the blanks at the end of a piece separate the words.
constexpr const char* TipTimeStable =
    "Время стабилизации в минутах после перехода порога 'датчик3' (д. Колонна), до начала работы  "
    "'клапан1' (Г. Фракция)";
constexpr const char* TipValve3Termo =
    "Порог температуры свыше которого останавливается работа 'клапана 3' (Т. Фракция) и "
    "останавливается вся работа колонки1 (Ректификация)";

using K = ControlKind;
// The tab panel itself and the buttons 100 to 102 name no parent and belong to the window, so they
// stay in view on every page.
constexpr int Tab = SetTabs;  // parent of every control on a page

}  // namespace

// Positions of page controls are relative to their tab page.
const ControlDef SettingsControls[] = {
    // number, kind, text, x, y, w, h, parent, page, tooltip, flags, image
    {63, K::Tabs, "Установка|Лог|График|Сеть", 4, 4, 432, 240},
    // tab 0 "Установка"
    {64, K::Text, "Производительность установки:", 8, 14, 212, 16, Tab, 0},
    {65, K::DigitsEdit, "", 224, 10, 64, 20, Tab, 0},
    {66, K::Text, "мл/час", 292, 14, 52, 16, Tab, 0},
    {67, K::Text, "Время стабилизации до начала работы:", 8, 38, 212, 16, Tab, 0},
    {68, K::DigitsEdit, "", 224, 34, 64, 20, Tab, 0, TipTimeStable},
    {69, K::Text, "минут", 292, 38, 52, 16, Tab, 0},
    {70, K::Text, "ШИМ клапана 1:", 8, 62, 120, 16, Tab, 0},
    {71, K::ArrowSpin, "", 224, 58, 64, 20, Tab, 0, "ШИМ клапана 1 (г. фракция)"},
    {72, K::Text, "Время стабилизации клапана 2:", 8, 86, 204, 16, Tab, 0},
    {73, K::DigitsEdit, "", 224, 82, 64, 20, Tab, 0, "Время стабилизации работы 'клапан2' (Спирт)"},
    {74, K::Text, "минут", 292, 86, 48, 16, Tab, 0},
    {75, K::Text, "ШИМ клапана 3:", 8, 110, 100, 16, Tab, 0},
    {76, K::ArrowSpin, "", 108, 106, 48, 20, Tab, 0, "ШИМ клапана 3 (Т. фракция)"},
    {77, K::Text, "Порог температуры:", 168, 110, 116, 16, Tab, 0},
    {78, K::LimitSpin, "", 288, 106, 64, 20, Tab, 0, TipValve3Termo},
    // tab 1 "Лог"
    {79, K::Group, "Фильтр сообщений", 8, 10, 408, 92, Tab, 1},
    {80, K::Image, "", 16, 28, 16, 16, Tab, 1, "", CtlNone, 3},
    {81, K::Text, "Информация", 36, 30, 100, 16, Tab, 1},
    {82, K::CheckBox, "Отображать в окне", 140, 30, 132, 16, Tab, 1},
    {83, K::CheckBox, "Сохранять в файл", 280, 30, 128, 16, Tab, 1},
    {84, K::Image, "", 16, 52, 16, 16, Tab, 1, "", CtlNone, 4},
    {85, K::Text, "Предупреждения", 36, 54, 100, 16, Tab, 1},
    {86, K::CheckBox, "Отображать в окне", 140, 54, 132, 16, Tab, 1},
    {87, K::CheckBox, "Сохранять в файл", 280, 54, 128, 16, Tab, 1},
    {88, K::Image, "", 16, 76, 16, 16, Tab, 1, "", CtlNone, 5},
    {89, K::Text, "Ошибки", 36, 78, 100, 16, Tab, 1},
    {90, K::CheckBox, "Отображать в окне", 140, 78, 132, 16, Tab, 1},
    {91, K::CheckBox, "Сохранять в файл", 280, 78, 128, 16, Tab, 1},
    // tab 2 "График"
    {92, K::Group, "Цвет элементов", 8, 10, 244, 72, Tab, 2},
    {93, K::Combo, "", 16, 38, 172, 24, Tab, 2},
    {94, K::Canvas, "", 200, 30, 40, 40, Tab, 2, "", CtlFocusable},
    {95, K::Text, "Хранить данные", 12, 98, 96, 16, Tab, 2},
    {96, K::ArrowSpin, "", 108, 94, 44, 20, Tab, 2},
    {97, K::Text, "часов", 156, 98, 40, 16, Tab, 2},
    {98, K::ArrowSpin, "", 196, 94, 44, 20, Tab, 2},
    {99, K::Text, "минут", 244, 98, 44, 16, Tab, 2},
    // window level
    {100, K::Button, "ОК", 188, 252, 72, 24},
    {101, K::Button, "Отмена", 272, 252, 72, 24},
    {102, K::Button, "Применить", 356, 252, 72, 24},
    // tab 3 "Сеть"
    {135, K::CheckBox, "Веб-панель", 8, 10, 120, 16, Tab, 3, "Страница с температурами и тревогами для телефона"},
    {136, K::Combo, "", 8, 32, 160, 22, Tab, 3, "Кто может открыть страницу"},
    {137, K::Text, "Порт:", 8, 64, 36, 16, Tab, 3},
    {138, K::DigitsEdit, "", 48, 60, 56, 20, Tab, 3},
    {139, K::Field, "", 8, 86, 196, 20, Tab, 3, "Адрес страницы с ключом"},
    {140, K::Button, "Копировать", 8, 110, 94, 22, Tab, 3},
    {141, K::Button, "Новый ключ", 110, 110, 94, 22, Tab, 3, "Старый адрес страницы перестанет работать"},
    {142, K::Canvas, "", 8, 136, 76, 76, Tab, 3, "Адрес страницы для камеры телефона"},
    // the hub's broker, on the right half
    {143, K::Group, "MQTT", 214, 4, 206, 208, Tab, 3},
    {144, K::CheckBox, "Публиковать", 222, 22, 120, 16, Tab, 3, "Температуры и тревоги для системы умного дома"},
    {145, K::Text, "Брокер:", 222, 44, 76, 16, Tab, 3},
    {146, K::Edit, "", 300, 42, 112, 20, Tab, 3, "Имя или адрес брокера MQTT"},
    {147, K::Text, "Порт:", 222, 68, 76, 16, Tab, 3},
    {148, K::DigitsEdit, "", 300, 66, 56, 20, Tab, 3},
    {149, K::CheckBox, "TLS", 362, 68, 50, 16, Tab, 3, "Шифрованное соединение"},
    {150, K::Text, "Пользователь:", 222, 92, 76, 16, Tab, 3},
    {151, K::Edit, "", 300, 90, 112, 20, Tab, 3, "Пусто: без входа"},
    {152, K::Text, "Пароль:", 222, 116, 76, 16, Tab, 3},
    {153, K::Edit, "", 300, 114, 112, 20, Tab, 3},
    {154, K::Text, "Тема:", 222, 140, 76, 16, Tab, 3},
    {155, K::Edit, "", 300, 138, 112, 20, Tab, 3, "Начало имён всех тем станции"},
    {156, K::Text, "Файл CA:", 222, 164, 76, 16, Tab, 3},
    {157, K::Edit, "", 300, 162, 112, 20, Tab, 3, "Сертификат центра для TLS; пусто: сертификаты системы"},
    {158, K::Field, "", 222, 186, 190, 20, Tab, 3, "Связь с брокером"},
};
// The header declares the array without a size, so other files cannot use std::size on it and need
// this count.
const size_t SettingsControlCount = std::size(SettingsControls);

// Limits by control number, in the units the spin holds. For the temperature threshold, -550 to
// 1250 means -55.0 to 125.0 degrees.
const SpinRange SettingsSpinRanges[] = {
    {SetValve1Pwm, 0, 100},
    {SetValve3Pwm, 0, 100},
    {SetValve3Termo, -550, 1250},  // tenths of a degree
    {SetStoreHour, 0, 99},
    {SetStoreMin, 0, 59},
};
// Counted here for the same reason as the controls: the bound is known only in this file.
const size_t SettingsSpinRangeCount = std::size(SettingsSpinRanges);

// The position in this list ties a name to its colour, so reordering the names would attach them
// to other colours. A larger ColourItemCount without a new name would leave a null pointer at the
// end.
const char* const ColourItemNames[ColourItemCount] = {
    "Фоновый цвет",       "Цвет линий сетки",          "Текст",
    "Датчик 1 (ав. ТСА)", "Датчик 2 (ав. Конденсатор)", "Датчик 3 (д. Колонна)",
    "Датчик 4 (д. Куб)",  "Датчик 5 (д. браги)",
};

// Creates the window without showing it; the caller gets the pointer. With a null owner it becomes
// an independent window and is not positioned here.
FormWindow* CreateSettingsForm(QWidget* owner)
{
    // Qt::CustomizeWindowHint turns off the default title bar buttons, so only the hints listed
    // after it count. Setting flags hides a window that is already visible, which does no harm
    // before the first show.
    auto* w = new FormWindow(WinSettingsNo, owner);
    // Close box only: no minimise or maximise box, fixed size.
    w->setWindowFlags((owner ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                      Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    w->setWindowTitle(SettingsTitle);
    // The size is that of the inner area, without frame and title bar, and the table's positions
    // are laid out for it.
    w->setFixedSize(SettingsWidth, SettingsHeight);
    // Must come before the lookups by number below, which find nothing until the controls exist.
    BuildControls(WinSettingsNo, w, SettingsControls, SettingsControlCount);

    // The table serves two unrelated spin classes, so each control is tried as one and then the
    // other. A missing control gives null in both casts and its entry is skipped.
    for (const SpinRange& r : SettingsSpinRanges) {
        QWidget* c = ControlByNumber(WinSettingsNo, r.control);
        if (auto* s = qobject_cast<QSpinBox*>(c))
            s->setRange(r.min, r.max);
        else if (auto* l = qobject_cast<LimitSpinBox*>(c))
            l->setRange(r.min, r.max);
    }
    // The items are added in table order, so an item's index equals its index in ColourItemNames.
    // The second argument gives each item user data of 0.
    if (auto* list = Control<QComboBox>(WinSettingsNo, SetColourList))
        for (const char* name : ColourItemNames) list->addItem(QString::fromUtf8(name), 0);
    // The order matters to the network tab, which reads index 0 as this computer only and index 1
    // as all networks. It also removes items from index 2 on, so a third fixed choice here would
    // be lost.
    if (auto* access = Control<QComboBox>(WinSettingsNo, SetWebAccess))
        for (const char* name : WebAccessItems) access->addItem(QString::fromUtf8(name));

    if (owner) {
        // Client area on client area: setGeometry, unlike move, leaves the frame out.
        const QRect o = owner->geometry();
        // Half the difference in size is added to the owner's corner. For an owner 1004 by 682 at
        // (100, 100), x is 100 + (1004 - 436) / 2 = 384 and y is 100 + (682 - 284) / 2 = 299. An
        // owner smaller than this window gives a negative offset, which still centres it.
        w->setGeometry(o.x() + (o.width() - w->width()) / 2, o.y() + (o.height() - w->height()) / 2,
                       w->width(), w->height());
    }
    return w;
}

// Never fails: the caller cannot tell an empty field from a typed 0, nor a wrapped number from a
// short one. Code that needs a range has to check the length of the text first, as the port fields
// do.
int32_t DecimalFieldValue(const std::string& text)
{
    size_t i = 0;
    bool negative = false;
    // Takes one sign at most. In "+-5" the second sign ends the number before any digit, and the
    // result is 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Unsigned arithmetic wraps, which keeps exactly the low-order bits.
    uint32_t v = 0;
    // "12ab" gives 12, since the loop stops at the first character that is not a digit.
    // "4294967301" is 5 more than 2 to the power 32 and gives 5.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10u + uint32_t(text[i] - '0');
    // Subtracting from zero negates modulo 2 to the power 32: for "-5", v becomes 4294967291,
    // which the cast below turns into -5.
    if (negative) v = 0u - v;
    return static_cast<int32_t>(v);
}
