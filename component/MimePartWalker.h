#pragma once

#include <QList>

#include <utility>

// The one walk over a MIME tree, used for the parts GMime parsed and for the
// parts read out of raw text when GMime could not take a message apart.
// Depth first, in document order; a multipart's children are visited, every
// other node is handed to the leaf visitor together with its parent.
class MimePartWalker
{
public:
    // Multiparts nested deeper than this are not opened: real mail nests
    // four or five levels (forwarded, signed, related, alternative), and a
    // crafted message must not run the walk out of stack or time.
    static constexpr int MaxPartDepth = 48;

    // `children(node, &list)` returns true for a multipart and fills its
    // parts; `leaf(node, parent)` returns false to end the walk early.
    // Returns false when some part lay deeper than MaxPartDepth.
    template <typename Node, typename Children, typename Leaf>
    static bool walk(const Node &root, Children children, Leaf leaf)
    {
        bool complete = true;
        bool stopped = false;
        visit(root, static_cast<const Node *>(nullptr), 0, children, leaf, &complete, &stopped);
        return complete;
    }

private:
    template <typename Node, typename Children, typename Leaf>
    static void visit(const Node &node, const Node *parent, int depth, Children &children, Leaf &leaf,
                      bool *complete, bool *stopped)
    {
        if (*stopped)
            return;
        if (depth > MaxPartDepth) {
            *complete = false;
            return;
        }
        QList<Node> parts;
        if (children(node, &parts)) {
            for (const Node &part : std::as_const(parts)) {
                visit(part, &node, depth + 1, children, leaf, complete, stopped);
                if (*stopped)
                    return;
            }
            return;
        }
        if (!leaf(node, parent))
            *stopped = true;
    }
};
