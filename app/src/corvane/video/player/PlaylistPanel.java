package corvane.video.player;

import java.awt.BorderLayout;
import java.awt.Color;
import java.awt.Component;
import java.awt.Dimension;
import java.awt.Font;
import java.awt.event.KeyEvent;
import java.awt.event.MouseAdapter;
import java.awt.event.MouseEvent;
import java.util.function.IntConsumer;
import javax.swing.AbstractAction;
import javax.swing.BorderFactory;
import javax.swing.DefaultListCellRenderer;
import javax.swing.DefaultListModel;
import javax.swing.JButton;
import javax.swing.JComponent;
import javax.swing.JLabel;
import javax.swing.JList;
import javax.swing.JPanel;
import javax.swing.JScrollPane;
import javax.swing.KeyStroke;
import javax.swing.ListSelectionModel;

/**
 * The playlist beside the picture: every item by name, the one playing in bold with a
 * triangle, items that could not be played in red and struck out. A double click (or Enter)
 * plays an item, Delete (or the Remove button) takes it out. On the event dispatch thread.
 */
final class PlaylistPanel extends JPanel {
    private static final long serialVersionUID = 1L;
    static final Color BROKEN = new Color(0xc00000);

    private final DefaultListModel<String> model = new DefaultListModel<>();
    final JList<String> list = new JList<>(model);
    private final Playlist playlist;

    PlaylistPanel(Playlist playlist, IntConsumer play, IntConsumer remove) {
        super(new BorderLayout());
        this.playlist = playlist;
        setBorder(BorderFactory.createEmptyBorder(2, 2, 2, 2));
        setPreferredSize(new Dimension(220, 200));
        JLabel title = new JLabel("Playlist (F8)");
        title.setBorder(BorderFactory.createEmptyBorder(2, 4, 4, 4));
        add(title, BorderLayout.NORTH);
        list.setSelectionMode(ListSelectionModel.SINGLE_SELECTION);
        list.setCellRenderer(new DefaultListCellRenderer() {
            private static final long serialVersionUID = 1L;

            @Override
            public Component getListCellRendererComponent(JList<?> l, Object value, int index, boolean selected,
                                                          boolean focus) {
                super.getListCellRendererComponent(l, value, index, selected, focus);
                String uri = playlist.uri(index);
                boolean playing = index == playlist.current();
                boolean broken = playlist.isBroken(uri);
                String name = (index + 1) + ". " + value;
                setFont(getFont().deriveFont(playing ? Font.BOLD : Font.PLAIN));
                // The colour goes into the HTML: a label's view of HTML text keeps the colour
                // the label had when the text was set.
                setText(broken ? String.format("<html><font color='#%06x'><s>%s</s> (cannot play)</font></html>",
                        BROKEN.getRGB() & 0xffffff, escape(name)) : (playing ? "\u25b6 " : "   ") + name);
                setToolTipText(uri);
                return this;
            }
        });
        list.addMouseListener(new MouseAdapter() {
            @Override
            public void mouseClicked(MouseEvent e) {
                int i = list.locationToIndex(e.getPoint());
                if (e.getClickCount() == 2 && i >= 0 && list.getCellBounds(i, i).contains(e.getPoint())) {
                    // The item playing is marked as such; the selection is for Remove.
                    list.clearSelection();
                    play.accept(i);
                }
            }
        });
        // Not focusable, like the rest of the window, so that its keys keep working; Enter and
        // Delete act on the selected item while the panel is shown.
        list.setFocusable(false);
        getInputMap(JComponent.WHEN_IN_FOCUSED_WINDOW).put(KeyStroke.getKeyStroke(KeyEvent.VK_ENTER, 0), "play item");
        getActionMap().put("play item", action(() -> {
            if (list.getSelectedIndex() >= 0) {
                play.accept(list.getSelectedIndex());
            }
        }));
        getInputMap(JComponent.WHEN_IN_FOCUSED_WINDOW).put(KeyStroke.getKeyStroke(KeyEvent.VK_DELETE, 0), "remove item");
        getActionMap().put("remove item", action(() -> {
            if (list.getSelectedIndex() >= 0) {
                remove.accept(list.getSelectedIndex());
            }
        }));
        add(new JScrollPane(list), BorderLayout.CENTER);
        JButton removeButton = new JButton("Remove");
        removeButton.setFocusable(false);
        removeButton.setToolTipText("Remove the selected item (Delete)");
        removeButton.addActionListener(e -> {
            if (list.getSelectedIndex() >= 0) {
                remove.accept(list.getSelectedIndex());
            }
        });
        add(removeButton, BorderLayout.SOUTH);
    }

    private static AbstractAction action(Runnable r) {
        return new AbstractAction() {
            private static final long serialVersionUID = 1L;

            @Override
            public void actionPerformed(java.awt.event.ActionEvent e) {
                r.run();
            }
        };
    }

    private static String escape(String s) {
        return s.replace("&", "&amp;").replace("<", "&lt;");
    }

    /** Shows the playlist as it is now. */
    void refresh() {
        int selected = list.getSelectedIndex();
        model.clear();
        for (int i = 0; i < playlist.size(); i++) {
            model.addElement(WindowPlayback.displayName(playlist.uri(i)));
        }
        if (selected >= 0 && selected < model.size()) {
            list.setSelectedIndex(selected);
        }
        list.repaint();
    }
}
