// Engine units live in this folder.
