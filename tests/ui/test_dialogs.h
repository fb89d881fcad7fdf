// Answers the window's questions and dialogs in tests, and records what was asked.
#pragma once

#include <QString>
#include <QStringList>

#include <QEventLoop>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

#include "ui/user_dialogs.h"

namespace binrepack::testing {

class TestDialogs : public UserDialogs {
 public:
  struct Asked {
    QString id;
    QString text;
    QStringList choices;
  };

  // Answers, in order; when none is left, -1 (the box closed without a choice).
  std::deque<int> answers;
  std::deque<QString> file_names;  // for OpenFileName and SaveFileName
  std::vector<Asked> asked;        // questions and messages
  QStringList opened_folders;
  QStringList closed_questions;  // CloseQuestion's ids
  QStringList save_filters;      // SaveFileName's filters
  // When set, asked before `answers`: a question it answers (>= -1) takes no answer from them.
  std::function<int(const Question&)> on_ask;

  int Ask(QWidget*, const Question& question) override {
    asked.push_back({question.id, question.text, question.choices});
    if (on_ask) {
      const int answer = on_ask(question);
      if (answer >= -1) return answer;
    }
    if (answers.empty()) return -1;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void Inform(QWidget*, const QString& id, const QString&, const QString& text) override {
    asked.push_back({id, text, {}});
  }
  QString OpenFileName(QWidget*, const QString&, const QString&, const QString&) override {
    return NextFileName();
  }
  QString SaveFileName(QWidget*, const QString&, const QString&, const QString& filter) override {
    save_filters << filter;
    return NextFileName();
  }
  void CloseQuestion(const QString& id) override {
    closed_questions << id;
    if (open_loop_) open_loop_->quit();
  }

  // As a message box does: the question stays up, with events going on, until CloseQuestion
  // closes it (-1) or `timeout_ms` passes (-2).
  int ShowUntilClosed(int timeout_ms = 60000) {
    QEventLoop loop;
    open_loop_ = &loop;
    const qsizetype before = closed_questions.size();
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    loop.exec();
    open_loop_ = nullptr;
    return closed_questions.size() > before ? -1 : -2;
  }
  void OpenFolder(const QString& folder) override { opened_folders << folder; }

  // The ids asked so far.
  QStringList Ids() const {
    QStringList ids;
    for (const Asked& question : asked) ids << question.id;
    return ids;
  }

 private:
  QEventLoop* open_loop_ = nullptr;

  QString NextFileName() {
    if (file_names.empty()) return {};
    const QString name = file_names.front();
    file_names.pop_front();
    return name;
  }
};

}  // namespace binrepack::testing
