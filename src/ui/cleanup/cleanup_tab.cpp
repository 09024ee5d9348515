/*
 * Builds the whole clean-up page once, in the constructor, and keeps no pointer to what it makes.
 * Section headers and panels are stacked in one column inside a scroll area, and the panels get
 * the same ClientState reference; nothing here connects one panel to another. The widgets are made
 * without a parent and get one through the layouts and the scroll area, so they are deleted
 * together with the tab.
 */
#include "ui/cleanup/cleanup_tab.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/cleanup/auto_clean_section.h"
#include "ui/cleanup/cleanup_section.h"
#include "ui/cleanup/project_space_panel.h"
#include "ui/cleanup/system_cleanup_panel.h"
#include "ui/common/section_header.h"
#include "ui/common/visuals.h"

// Control names: cleanupTab, cleanupPage, and the sections' own.

namespace anvilo {

namespace {

constexpr int kPageMargin = 24;

}  // namespace

CleanupTab::CleanupTab(client::ClientState& state, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("cleanupTab"));
  const Theme theme = themeOfApplication();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  auto* scroll = new QScrollArea;
  // Lets the page follow the width of the viewport. With the horizontal bar switched off, content
  // wider than that would have no way to be reached.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("cleanupPage"));
  auto* page = new QVBoxLayout(content);
  page->setContentsMargins(kPageMargin, 8, kPageMargin, kPageMargin);
  page->setSpacing(8);

  page->addWidget(new SectionHeader(
      theme, QStringLiteral("Projektordner"),
      QStringLiteral("build/, .dart_tool/, Pods und Gradle-Zwischenstände der Projekte. Die "
                     "Artefakte im Sammelordner sind davon nicht betroffen.")));
  page->addWidget(new ProjectSpacePanel(state));
  page->addSpacing(8);
  page->addWidget(new AutoCleanSection(state));
  page->addWidget(new SectionHeader(
      theme, QStringLiteral("Xcode, Android und Flutter"),
      QStringLiteral("Was außerhalb der Projekte liegt: alte Simulatoren und Runtimes, "
                     "DeviceSupport, NDKs, SDK-Plattformen, Emulatoren, Gradle- und "
                     "Flutter-Versionen. Was ein Projekt noch benutzt, wird nie empfohlen.")));
  page->addWidget(new SystemCleanupPanel(state));
  page->addWidget(new SectionHeader(theme, QStringLiteral("Artefakte und Logs der Anvilo")));
  page->addWidget(new CleanupSection(state));
  // Takes up spare height, so the sections stay together at the top of a tall window.
  page->addStretch(1);

  scroll->setWidget(content);
  outer->addWidget(scroll);
}

}  // namespace anvilo
