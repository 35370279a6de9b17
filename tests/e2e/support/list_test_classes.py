"""Prints, one a line, the test classes a test file defines, so that each can run as a CTest test
of its own: the classes that hold a test_ method, themselves or through a base defined in the same
file, and derive from some class (a mixin of no base does not run alone). Reads the file's syntax
only: nothing in it is imported or run."""

import ast
import sys


def test_classes(source):
    classes = {node.name: node for node in ast.parse(source).body
               if isinstance(node, ast.ClassDef)}

    def local_bases(node):
        return [classes[base.id] for base in node.bases
                if isinstance(base, ast.Name) and base.id in classes and base.id != node.name]

    def has_tests(node):
        own = any(isinstance(item, ast.FunctionDef) and item.name.startswith("test_")
                  for item in node.body)
        return own or any(has_tests(base) for base in local_bases(node))

    def is_test_case(node):
        # A base from elsewhere (unittest.TestCase, a helper class imported) is taken for a
        # TestCase; a base from this file is one when it is.
        foreign = [base for base in node.bases
                   if not (isinstance(base, ast.Name) and (base.id in classes or
                                                           base.id == "object"))]
        return bool(foreign) or any(is_test_case(base) for base in local_bases(node))

    return [name for name, node in classes.items() if is_test_case(node) and has_tests(node)]


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as f:
        print("\n".join(test_classes(f.read())))
