// The setup Qt dialog.
