// Foundation units live in this folder.
