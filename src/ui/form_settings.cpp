#include "ui/form_settings.h"

#include <QCoreApplication>
#include <QMetaProperty>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <string>
#include <vector>

#include "ui/ini_file.h"
#include "ui/settings_location.h"
#include "ui/settings_text.h"

namespace binrepack {

namespace {

// Dynamic property holding a restored outer size until the frame is known.
constexpr const char* kRestoredOuterSize = "binrepackRestoredOuterSize";

enum class ValueKind { kNone, kValue, kText, kItemIndex };

struct ControlProperties {
  QWidget* widget = nullptr;
  ValueKind value_kind = ValueKind::kNone;
  bool checked = false;
  bool collapsed = false;
};

std::vector<ControlProperties> PersistedControls(QWidget& form) {
  std::vector<ControlProperties> controls;
  for (QObject* child : form.children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (!widget || widget->isWindow() || widget->objectName().isEmpty()) continue;
    const QMetaObject* meta = widget->metaObject();
    const QMetaProperty user = meta->userProperty();
    const QByteArray user_name = user.isValid() ? QByteArray(user.name()) : QByteArray();
    ControlProperties control;
    control.widget = widget;
    if (user_name == "value") {
      control.value_kind = ValueKind::kValue;
    } else if (user_name == "text") {
      control.value_kind = ValueKind::kText;
    } else if (meta->indexOfProperty("currentIndex") >= 0) {
      control.value_kind = ValueKind::kItemIndex;
    }
    control.checked = user_name == "checked" && widget->property("checkable").toBool();
    control.collapsed = meta->indexOfProperty("collapsed") >= 0;
    if (control.value_kind != ValueKind::kNone || control.checked || control.collapsed) {
      controls.push_back(control);
    }
  }
  return controls;
}

std::filesystem::path ResolvePath(const std::filesystem::path& ini_path) {
  return ini_path.empty() ? DefaultSettingsPath() : ini_path;
}

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }
QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const char* BooleanName(bool value) { return value ? "True" : "False"; }

void RestoreBoolean(const IniFile& ini, const std::string& section, const std::string& key,
                    QWidget& widget, const char* property) {
  const auto text = ini.Read(section, key);
  if (!text) return;
  const QString name = FromUtf8(*text);
  if (name.compare("True", Qt::CaseInsensitive) == 0) {
    widget.setProperty(property, true);
  } else if (name.compare("False", Qt::CaseInsensitive) == 0) {
    widget.setProperty(property, false);
  }
}

void SetOuterSize(QWidget& form, QSize outer) {
  const QSize frame = form.frameGeometry().size() - form.geometry().size();
  if (form.isVisible()) {
    form.resize(outer - frame);
    form.setProperty(kRestoredOuterSize, QVariant());
  } else {
    // The frame is not known before the window is shown: apply the size as it is for now and
    // correct it by the frame once shown.
    form.resize(outer);
    form.setProperty(kRestoredOuterSize, outer);
  }
}

}  // namespace

std::filesystem::path DefaultSettingsPath() {
  const QString executable = QCoreApplication::applicationFilePath();
#ifdef _WIN32
  return SettingsPathFor(std::filesystem::path(executable.toStdWString()));
#else
  return SettingsPathFor(std::filesystem::path(executable.toLocal8Bit().toStdString()));
#endif
}

int OuterWidth(const QWidget& form) { return form.frameGeometry().width(); }
int OuterHeight(const QWidget& form) { return form.frameGeometry().height(); }

void ApplyRestoredOuterSize(QWidget& form) {
  const QVariant pending = form.property(kRestoredOuterSize);
  if (!pending.isValid()) return;
  form.setProperty(kRestoredOuterSize, QVariant());
  const QSize frame = form.frameGeometry().size() - form.geometry().size();
  form.resize(pending.toSize() - frame);
}

void SaveFormSettings(QWidget& form, const std::filesystem::path& ini_path) {
  IniFile ini(ResolvePath(ini_path));
  const std::string section = Utf8(form.objectName());
  ini.WriteString(section, section + "_Width", std::to_string(OuterWidth(form)));
  ini.WriteString(section, section + "_Height", std::to_string(OuterHeight(form)));
  for (const ControlProperties& control : PersistedControls(form)) {
    QWidget& widget = *control.widget;
    const std::string key = Utf8(widget.objectName());
    switch (control.value_kind) {
      case ValueKind::kValue:
        ini.WriteString(section, key, FormatSettingsFloat(widget.property("value").toDouble()));
        break;
      case ValueKind::kText:
        ini.WriteString(section, key, EncodeSettingsText(Utf8(widget.property("text").toString())));
        break;
      case ValueKind::kItemIndex:
        ini.WriteString(section, key, std::to_string(widget.property("currentIndex").toInt()));
        break;
      case ValueKind::kNone:
        break;
    }
    if (control.checked) {
      ini.WriteString(section, key, BooleanName(widget.property("checked").toBool()));
    }
    if (control.collapsed) {
      ini.WriteString(section, key, BooleanName(widget.property("collapsed").toBool()));
    }
  }
}

void LoadFormSettings(QWidget& form, const std::filesystem::path& ini_path) {
  const IniFile ini(ResolvePath(ini_path));
  const std::string section = Utf8(form.objectName());
  const int width = OuterWidth(form);
  const int height = OuterHeight(form);
  const int new_width = ParseSettingsInt(ini.ReadString(section, section + "_Width", ""), width);
  const int new_height = ParseSettingsInt(ini.ReadString(section, section + "_Height", ""), height);
  if (new_width != width || new_height != height) SetOuterSize(form, QSize(new_width, new_height));

  for (const ControlProperties& control : PersistedControls(form)) {
    QWidget& widget = *control.widget;
    const std::string key = Utf8(widget.objectName());
    const auto text = ini.Read(section, key);
    if (text) {
      switch (control.value_kind) {
        case ValueKind::kValue: {
          const double current = widget.property("value").toDouble();
          widget.setProperty("value", ParseSettingsFloat(*text, current));
          break;
        }
        case ValueKind::kText:
          widget.setProperty("text", FromUtf8(DecodeSettingsText(*text)));
          break;
        case ValueKind::kItemIndex: {
          const int current = widget.property("currentIndex").toInt();
          widget.setProperty("currentIndex", ParseSettingsInt(*text, current));
          break;
        }
        case ValueKind::kNone:
          break;
      }
    }
    if (control.checked) RestoreBoolean(ini, section, key, widget, "checked");
    if (control.collapsed) RestoreBoolean(ini, section, key, widget, "collapsed");
  }
}

}  // namespace binrepack
