// Opens the batch conversion dialog over the main window.
#include "ui/batch_dialog.h"
#include "ui/main_window.h"

namespace quorvel {

void MainWindow::RunBatchDialog() {
  if (!frame || modalDepth > 0) return;
  ++modalDepth;
  {
    BatchDialog dialog(ui, frame.get(), &generate_->Job(), &settings);
    dialog.Run();
  }  // the dialog waits here until its worker has left the converter
  --modalDepth;
}

}  // namespace quorvel
