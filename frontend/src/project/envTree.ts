// Folder tree of a project's env files, built from their relative paths.

export interface EnvTreeNode<F> {
  name: string;
  /** Folder names from the project root joined with "/"; empty for the root. */
  path: string;
  children: EnvTreeNode<F>[];
  files: F[];
}

/**
 * Builds the tree; `compareFiles` is the mode order. Folders sort by name (locale-aware), files by
 * mode order, at every level. A path ending in "/" adds no file.
 */
export function buildEnvTree<F extends { relative_path: string }>(
  files: readonly F[],
  compareFiles: (a: F, b: F) => number,
): EnvTreeNode<F> {
  const root: EnvTreeNode<F> = { name: "", path: "", children: [], files: [] };
  for (const file of files) {
    const pieces = file.relative_path.split("/");
    const fileName = pieces.pop() ?? "";
    let node = root;
    for (const folder of pieces) {
      let child = node.children.find((candidate) => candidate.name === folder);
      if (!child) {
        child = { name: folder, path: node.path ? `${node.path}/${folder}` : folder, children: [], files: [] };
        node.children.push(child);
      }
      node = child;
    }
    if (fileName !== "") node.files.push(file);
  }
  const sortNode = (node: EnvTreeNode<F>) => {
    node.children.sort((a, b) => a.name.localeCompare(b.name));
    node.files.sort(compareFiles);
    node.children.forEach(sortNode);
  };
  sortNode(root);
  return root;
}

/** Left indent of a tree row in pixels. */
export function rowIndent(depth: number): number {
  return 14 * depth + 8;
}
