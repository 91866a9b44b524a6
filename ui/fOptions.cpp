/*
 * Runs the Setup dialog as a round trip of its public fields. The caller fills them, each showing
 * (showEvent, then FormShow) rebuilds the adapter list and loads the fields into the widgets, and
 * OK copies the widgets back into the same fields through btnOKClick before accept. Cancel and the
 * close box reject without touching the fields, so they still hold what was handed in. Adapters_
 * is replaced on every show, and btnOKClick resolves the box's index against that same list, so
 * the two must come from one showing.
 */
#include "ui/fOptions.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColor>
#include <QPalette>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "hostutil/uEthernetUtils.h"
#include "ui/uSettings.h"

namespace tavex {

namespace {
// The height while lblAdapterGone is hidden; FormShow adds the label's size hint plus 4 pixels
// when it shows the label.
constexpr int kHeight = 206;
}  // namespace

// Builds the widgets and layouts only; no field is read here, because FormShow loads them on each
// show.
TfmOptions::TfmOptions(QWidget* Parent) : QDialog(Parent) {
  setObjectName("fmOptions");
  setWindowTitle("Setup");
  // Only the close box in the title bar.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  // The designed 152 pixels, a row for "Write edited values only" and one
  // for Live's interval.
  setFixedSize(374, kHeight);

  Label1 = new QLabel("&Ethernet adapter:", this);
  Label1->setObjectName("Label1");
  cbEthAdapter = new QComboBox(this);
  cbEthAdapter->setObjectName("cbEthAdapter");
  cbEthAdapter->setEditable(false);
  cbEthAdapter->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  cbEthAdapter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  Label1->setBuddy(cbEthAdapter);
  // Red text, hidden until FormShow finds the adapter handed in gone.
  lblAdapterGone = new QLabel(this);
  lblAdapterGone->setObjectName("lblAdapterGone");
  {
    QPalette p = lblAdapterGone->palette();
    p.setColor(QPalette::WindowText, QColor(255, 0, 0));
    lblAdapterGone->setPalette(p);
  }
  lblAdapterGone->setVisible(false);

  Label2 = new QLabel("Connection:", this);
  Label2->setObjectName("Label2");
  rbLAN = new QRadioButton("&Local area network (LAN)", this);
  rbLAN->setObjectName("rbLAN");
  rbDirect = new QRadioButton("&Direct connection", this);
  rbDirect->setObjectName("rbDirect");
  // The group, owned by the dialog, keeps the two buttons exclusive; FormShow always checks one of
  // them.
  auto* group = new QButtonGroup(this);
  group->addButton(rbLAN);
  group->addButton(rbDirect);

  btnOK = new QPushButton("&OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnOK->setFixedSize(75, 25);
  btnCancel = new QPushButton("&Cancel", this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setFixedSize(75, 25);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(4);
  grid->addWidget(Label1, 0, 0);
  grid->addWidget(cbEthAdapter, 0, 1);
  grid->addWidget(lblAdapterGone, 1, 0, 1, 2);
  grid->addWidget(Label2, 2, 0);
  auto* radios = new QVBoxLayout;
  radios->setContentsMargins(16, 0, 0, 0);
  radios->setSpacing(2);
  radios->addWidget(rbLAN);
  radios->addWidget(rbDirect);
  grid->addLayout(radios, 3, 0, 1, 2);
  cbWriteEditedOnly = new QCheckBox("Write edited values only", this);
  cbWriteEditedOnly->setObjectName("cbWriteEditedOnly");
  cbWriteEditedOnly->setToolTip("Write sends only the values you edited (blue); without it, every value shown");
  grid->addWidget(cbWriteEditedOnly, 4, 0, 1, 2);
  lblLiveInterval = new QLabel("Live &interval:", this);
  lblLiveInterval->setObjectName("lblLiveInterval");
  seLiveInterval = new QSpinBox(this);
  seLiveInterval->setObjectName("seLiveInterval");
  // The spin box clamps any value set into this range, so LiveIntervalMs read back in btnOKClick
  // is always inside it.
  seLiveInterval->setRange(kMinLiveIntervalMs, kMaxLiveIntervalMs);
  seLiveInterval->setSingleStep(100);
  seLiveInterval->setSuffix(" ms");
  seLiveInterval->setToolTip("How often Live reads the checked controllers");
  lblLiveInterval->setBuddy(seLiveInterval);
  {
    auto* row = new QHBoxLayout;
    row->addWidget(seLiveInterval);
    row->addStretch(1);
    grid->addWidget(lblLiveInterval, 5, 0);
    grid->addLayout(row, 5, 1);
  }
  // The spare width goes to the second column, where the adapter box and the interval row sit.
  grid->setColumnStretch(1, 1);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(btnOK);
  bottom->addWidget(btnCancel);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(8, 8, 8, 8);
  outer->setSpacing(4);
  outer->addLayout(grid);
  outer->addStretch(1);
  outer->addLayout(bottom);

  // The buttons first, then the adapter and the connection kind.
  setTabOrder(btnOK, btnCancel);
  setTabOrder(btnCancel, cbEthAdapter);
  setTabOrder(cbEthAdapter, rbLAN);
  setTabOrder(rbLAN, rbDirect);
  setTabOrder(rbDirect, cbWriteEditedOnly);
  setTabOrder(cbWriteEditedOnly, seLiveInterval);

  // Fires only for the user's changes, since FormShow blocks the box's signals while it refills it
  // and sets the tooltip itself.
  connect(cbEthAdapter, &QComboBox::currentIndexChanged, this, &TfmOptions::cbEthAdapterChange);
  // The fields are filled before accept, so they are already final when exec returns.
  connect(btnOK, &QPushButton::clicked, this, [this] {
    btnOKClick();
    accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfmOptions::~TfmOptions() = default;

// FormShow runs before the base class shows the dialog, so the widgets hold the fields' values
// when it first appears.
void TfmOptions::showEvent(QShowEvent* Event) {
  FormShow();
  QDialog::showEvent(Event);
}

void TfmOptions::FormShow() {
  // A fresh list each showing: adapters come and go.
  Adapters_ = std::make_unique<TEthernetAdapterInfoList>();
  // Without the blocker, clear, addItem and setCurrentIndex would each fire cbEthAdapterChange
  // with passing indexes.
  const QSignalBlocker block(cbEthAdapter);
  cbEthAdapter->clear();
  Adapters_->Refresh();
  for (const std::string& line : Adapters_->ComboBoxLines())
    cbEthAdapter->addItem(QString::fromStdString(line));
  // An ID that is not listed leaves no current item (index below 0), which the unlisted test below
  // relies on.
  cbEthAdapter->setCurrentIndex(Adapters_->IndexOfID(AdapterID));
  cbEthAdapter->setToolTip(cbEthAdapter->currentText());
  // An adapter that was chosen and is gone (unplugged, disabled) is said
  // so, in the box and under it, rather than shown as an empty box. OK
  // without another choice hands back no adapter; the main window then
  // keeps the one chosen, and goes on warning that it is gone.
  const bool unlisted = !AdapterID.empty() && cbEthAdapter->currentIndex() < 0;
  // Also true when GoneAdapterID is set but AdapterID is listed; then the box shows the adapter in
  // use and only the label warns.
  AdapterGone_ = unlisted || !GoneAdapterID.empty();
  // A long system name (a GUID) is cut to fit the dialog; the tooltip has it whole.
  constexpr int kNameMax = 24;
  const QString full = QString::fromStdString(GoneAdapterID.empty() ? AdapterID : GoneAdapterID);
  // A 30-character name becomes its first 21 characters plus "...", 24 in all; a name of 24 or
  // fewer stays whole.
  const QString id = full.size() > kNameMax ? full.left(kNameMax - 3) + QStringLiteral("...") : full;
  cbEthAdapter->setPlaceholderText(unlisted ? QStringLiteral("%1 (gone)").arg(id) : QString());
  lblAdapterGone->setText(AdapterGone_ ? QStringLiteral("The adapter chosen before (%1) is gone: choose another.").arg(id)
                                       : QString());
  lblAdapterGone->setToolTip(AdapterGone_ ? QStringLiteral("Adapter %1 is no longer listed.").arg(full) : QString());
  lblAdapterGone->setVisible(AdapterGone_);
  // Set on every show, so the dialog shrinks back to kHeight once no adapter is gone.
  setFixedSize(374, kHeight + (AdapterGone_ ? lblAdapterGone->sizeHint().height() + 4 : 0));
  if (DirectConnection)
    rbDirect->setChecked(true);
  else
    rbLAN->setChecked(true);
  cbWriteEditedOnly->setChecked(WriteEditedOnly);
  seLiveInterval->setValue(LiveIntervalMs);  // clamped to the range by the box
  // OK has the focus and is the default button, so Enter accepts what was loaded.
  btnOK->setFocus();
}

// For index -1, itemText gives an empty string, which clears the tooltip.
void TfmOptions::cbEthAdapterChange(int Index) {
  cbEthAdapter->setToolTip(cbEthAdapter->itemText(Index));
}

// With no list yet (never shown) or no current item, AdapterID comes back empty.
void TfmOptions::btnOKClick() {
  const int i = cbEthAdapter->currentIndex();
  const TEthernetAdapterInfo* item =
      Adapters_ && i >= 0 && i < Adapters_->Count() ? Adapters_->Items(i) : nullptr;
  AdapterID = item != nullptr ? item->ID : std::string();
  DirectConnection = rbDirect->isChecked();
  WriteEditedOnly = cbWriteEditedOnly->isChecked();
  LiveIntervalMs = seLiveInterval->value();
}

}  // namespace tavex
