// Library-server link units live in this folder.
