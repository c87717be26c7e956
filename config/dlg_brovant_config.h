// Dlg_BrovantConfig: the device-number dialog's form class. Its layout and settings are the form
// description TCONFIGDLG (dlg_brovant_config.form), stored in the library; the class adds
// nothing of its own to what the form and its controls do.
#pragma once

#include <windows.h>

#include "config/forms.h"

class TConfigDlg : public TForm {
 public:
  // The dialog with its controls, not shown yet; Handle is null when it could not be made.
  explicit TConfigDlg(HWND owner);

  TButton OKBtn;
  TButton CancelBtn;
  TGroupBox GroupBox1;
  TSpinEdit SpinEdit1;
};
